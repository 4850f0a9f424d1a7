/*
 * Runs the application from start-up to an orderly end. run_shell connects the signals and enters
 * the main loop; activation reads the settings, builds the web context, view and window, and loads
 * the page. The callbacks share one Shell on run_shell's stack, where the first failure is kept
 * until the loop has ended. Teardown goes from window to web context to waiting for the engine's
 * processes, and that order matters.
 */
#include "shell.hpp"

#include "asset_server.hpp"
#include "child_processes.hpp"
#include "handle.hpp"
#include "page_csp.hpp"
#include "receipt_printer_settings.hpp"
#include "scale_settings.hpp"
#include "storage_dir.hpp"
#include "theme_preference.hpp"
#include "web_view.hpp"
#include "window.hpp"

#include <glib-unix.h>

#include <csignal>
#include <string>

namespace tarvik {
namespace {

// The back office the page was built to talk to (its build-time base
// address, or the page's own default when the build named none).
constexpr const char *api_base_url = TARVIK_API_BASE_URL;

// How long a quit waits for the engine's processes before giving up.
constexpr std::chrono::seconds child_exit_limit{10};

// Signal handlers hold this object's address, so it must not move or go away while they are
// connected. window and view are borrowed pointers, set to null when the window is destroyed.
struct Shell {
    const AppContext &context;
    const ShellOptions &options;
    ObjectRef<GtkApplication> app;
    ObjectRef<WebKitWebContext> web_context;
    GtkWidget *window = nullptr;    // owned by the application while open
    WebKitWebView *view = nullptr;  // owned by the window
    ErrorPtr failure;
    bool ready_called = false;

    // Takes ownership of error. The first failure is the one reported; later ones are freed.
    // Quitting only ends the main loop, so callers still have to return by themselves.
    void fail(GError *error) {
        if (!failure)
            failure.reset(error);
        else
            g_error_free(error);
        g_application_quit(G_APPLICATION(app.get()));
    }
};

// WebDriver gets the view that is already open instead of a new one, which keeps the shell to its
// one window.
WebKitWebView *on_create_web_view(WebKitAutomationSession *, gpointer data) {
    auto *shell = static_cast<Shell *>(data);
    return shell->view;
}

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer data) {
    auto *shell = static_cast<Shell *>(data);
    WebKitApplicationInfo *info = webkit_application_info_new();
    const std::string name(shell->context.package.name);
    webkit_application_info_set_name(info, name.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

// Clears both pointers together, since the view goes with its window. Later signals then see that
// there is nothing left to close.
void on_window_destroyed(GtkWidget *, gpointer data) {
    auto *shell = static_cast<Shell *>(data);
    shell->window = nullptr;
    shell->view = nullptr;
}

// window.close() from the page, or a WebDriver session closing the window.
void on_view_close(WebKitWebView *, gpointer data) {
    auto *shell = static_cast<Shell *>(data);
    if (shell->window != nullptr) gtk_window_close(GTK_WINDOW(shell->window));
}

void on_startup(GApplication *, gpointer data) {
    auto *shell = static_cast<Shell *>(data);
    if (!shell->ready_called) {
        shell->ready_called = true;
        if (!shell->options.on_ready(shell->app.get())) {
            shell->fail(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the start-up hook failed"));
        }
    }
}

// Also how a second launch of a unique shell reaches the running one.
void on_activate(GApplication *, gpointer data) {
    auto *shell = static_cast<Shell *>(data);
    if (shell->window != nullptr) {
        gtk_window_present(GTK_WINDOW(shell->window));
        return;
    }
    // activate can still arrive after a failed start-up hook, because the quit takes effect only
    // in the main loop. web_context stays set after the window has closed, so it also marks that
    // this run has had its window.
    if (shell->failure || shell->web_context) return;  // one window for the whole run

    GError *error = nullptr;
    const auto dirs = prepare_storage_dirs(shell->context.identity.identifier, &error);
    if (!dirs) {
        shell->fail(error);
        return;
    }
    // The arguments pass through two parsers: what the printer's leaves goes to the scale's, and
    // what that leaves is unknown to both. With --scale=serial:/dev/ttyUSB0 and --x, the scale
    // takes the first and --x is refused below. All this happens before the web context exists, so
    // a bad option starts no engine.
    std::vector<std::string> not_printer;
    auto printer = receipt_printer_settings_for(dirs->data, shell->options.printer_args, not_printer, &error);
    if (!printer) {
        shell->fail(error);
        return;
    }
    std::vector<std::string> unknown;
    auto scale = scale_settings_for(dirs->data, not_printer, unknown, &error);
    if (!scale) {
        shell->fail(error);
        return;
    }
    if (!unknown.empty()) {
        shell->fail(
            g_error_new(G_OPTION_ERROR, G_OPTION_ERROR_UNKNOWN_OPTION, "unknown option %s", unknown[0].c_str()));
        return;
    }
    std::vector<std::string> connect_origins{origin_of(api_base_url)};
    connect_origins.insert(connect_origins.end(), shell->options.connect_origins.begin(),
                           shell->options.connect_origins.end());
    // The assets are passed by reference down to the page scheme, so the AppContext has to outlive
    // this web context.
    shell->web_context = create_web_context(*dirs, *shell->context.assets, connect_origins);
    if (shell->options.automation) {
        webkit_web_context_set_automation_allowed(shell->web_context.get(), TRUE);
        g_signal_connect(shell->web_context.get(), "automation-started", G_CALLBACK(on_automation_started), shell);
    }

    const WindowConfig &config = shell->context.main_window();
    shell->view =
        create_page_view(shell->web_context.get(), shell->context, shell->options.automation, *printer, *scale);
    g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
    // The extra set-up runs before the load below, so what it adds to the view is in place for the
    // first page.
    if (shell->options.configure_view) shell->options.configure_view(shell->view);
    shell->window =
        create_main_window(shell->app.get(), config, shell->context.default_icon_rgba, GTK_WIDGET(shell->view));
    g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroyed), shell);
    const std::string origin(page_origin);
    webkit_web_view_load_uri(shell->view, origin.c_str());
    gtk_widget_show_all(shell->window);
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));
}

// SIGTERM (and SIGINT, SIGHUP) close the window like the user would.
gboolean on_quit_signal(gpointer data) {
    // Closing the window lets the application end the way a user's close does. Without a window
    // there is nothing to close, so the loop is stopped directly. The source is kept because
    // run_shell removes it by its id later, and that id has to be still valid.
    auto *shell = static_cast<Shell *>(data);
    if (shell->window != nullptr) {
        gtk_window_close(GTK_WINDOW(shell->window));
    } else {
        g_application_quit(G_APPLICATION(shell->app.get()));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Blocks until the application has ended and the engine's processes have finished or the wait has
// run out. A unique shell that finds another one running passes its activation on and returns
// without opening a window.
int run_shell(const AppContext &context, const ShellOptions &options, GError **error) {
    apply_color_scheme(read_color_scheme());

    const std::string identifier(context.identity.identifier);
    const GApplicationFlags flags = options.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    Shell shell{context, options, ObjectRef<GtkApplication>(gtk_application_new(identifier.c_str(), flags)),
                {},      nullptr, nullptr,
                {},      false};
    g_signal_connect(shell.app.get(), "startup", G_CALLBACK(on_startup), &shell);
    g_signal_connect(shell.app.get(), "activate", G_CALLBACK(on_activate), &shell);
    const guint signal_sources[] = {
        g_unix_signal_add(SIGTERM, on_quit_signal, &shell),
        g_unix_signal_add(SIGINT, on_quit_signal, &shell),
        g_unix_signal_add(SIGHUP, on_quit_signal, &shell),
    };

    const int status = g_application_run(G_APPLICATION(shell.app.get()), 0, nullptr);

    // A window is still open when the loop was stopped by a quit instead of a close. It has to go
    // first: its view holds a reference to the web context, and the reset below would not release
    // the engine while that reference lives.
    if (shell.window != nullptr) gtk_widget_destroy(shell.window);
    // Release the engine so its processes finish (and write local storage),
    // then wait for them before the process ends.
    shell.web_context.reset();
    wait_for_engine_processes(child_exit_limit);
    // The signal sources stay until the wait is over, so a second SIGTERM does not kill the
    // process while page data is still being written.
    for (const guint source : signal_sources) g_source_remove(source);
    // Shell is about to leave the stack, so no handler may keep its address.
    g_signal_handlers_disconnect_by_data(shell.app.get(), &shell);
    shell.app.reset();

    // The loop's status can be 0 even after fail(), since quitting is a normal end for
    // GApplication. The stored failure therefore decides the result, and its ownership passes to
    // the caller.
    if (shell.failure) {
        g_propagate_error(error, shell.failure.release());
        return -1;
    }
    return status;
}

}  // namespace tarvik
