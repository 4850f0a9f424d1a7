#pragma once
// The running shell: the application, its one window and web view, and the
// orderly quit that lets the engine's processes write what the page stored.

#include "app_context.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvik {

struct ShellOptions {
    // One register per desktop session: a second launch presents the running
    // window and exits 0. Test builds run side by side and turn it off.
    bool unique = true;
    // Lets a WebDriver session drive the window's web view (test builds only).
    bool automation = false;
    // Called once on the main thread when the application is ready.
    std::function<bool(GtkApplication *)> on_ready = [](GtkApplication *) { return true; };
    // The receipt printer's command-line options, over its settings file.
    std::vector<std::string> printer_args;
    // Origins the page may connect to besides its own and the compiled-in
    // back office (test builds: what they redirect the page's requests to).
    std::vector<std::string> connect_origins;
    // Extra set-up of the page's web view before it loads (test builds only).
    std::function<void(WebKitWebView *)> configure_view;
};

// Sets up the window and runs the event loop. Returns the loop's exit status,
// or -1 with error set when the shell could not run.
int run_shell(const AppContext &context, const ShellOptions &options, GError **error);

}  // namespace tarvik
