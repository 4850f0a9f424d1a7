/*
 * Start-up runs in a fixed order: the context is built on its own thread, GTK is initialised under
 * the application's name, and run_shell then holds control until the event loop ends. Failures
 * print a message and give one shared exit status. Both run overloads go through run_with and end
 * the process with its result.
 */
#include "run.hpp"

#include "context_thread.hpp"
#include "handle.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvik {

int run_with(const ShellOptions &options) {
    ContextResult built = build_context_on_thread();
    if (const auto *start = std::get_if<ThreadStartFailed>(&built)) {
        std::fprintf(stderr, "tarvik-pos: failed to create a thread with an 8 MiB stack: %s\n",
                     std::strerror(start->error_number));
        return exit_failure_status;
    }
    if (std::holds_alternative<ContextBuildFailed>(built)) {
        std::fprintf(stderr, "tarvik-pos: creating the generated application context failed\n");
        return exit_failure_status;
    }
    // A reference into built, which therefore has to stay alive until run_shell returns.
    const AppContext &context = std::get<AppContext>(built);

    // The application id is the program name and class, so the window's
    // WM_CLASS matches the installed desktop entry's StartupWMClass.
    const std::string identifier(context.identity.identifier);
    g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "tarvik-pos: failed to initialise the windowing system: no usable display\n");
        return exit_failure_status;
    }

    // This has to follow gtk_init_check, because GDK otherwise derives the class from the program
    // name with its first letter in upper case.
    gdk_set_program_class(identifier.c_str());

    GError *raw_error = nullptr;
    const int status = run_shell(context, options, &raw_error);
    if (status < 0) {
        const ErrorPtr error(raw_error);
        std::fprintf(stderr, "tarvik-pos: running the application failed: %s\n",
                     error ? error->message : "unknown error");
        return exit_failure_status;
    }
    return status;
}

void run() { std::exit(run_with(ShellOptions{})); }

void run(int argc, char **argv) {
    ShellOptions options;
    // argv[0] is skipped, so "prog --x" leaves one entry, "--x".
    for (int i = 1; i < argc; ++i) options.printer_args.emplace_back(argv[i]);
    std::exit(run_with(options));
}

}  // namespace tarvik
