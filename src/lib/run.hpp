#pragma once
// Process start-up: builds the application context on its own thread, opens
// the display and runs the shell. Exit status 0 after the window closes, 101
// on any start-up failure, with a message on standard error.

#include "shell.hpp"

namespace tarvik {

inline constexpr int exit_failure_status = 101;

// Runs the program and ends the process with its exit status.
[[noreturn]] void run();
// The same with the receipt printer's command-line options (see
// receipt_printer_settings.hpp); any other argument is refused.
[[noreturn]] void run(int argc, char **argv);

// The same with options, returning the exit status instead of exiting.
int run_with(const ShellOptions &options);

}  // namespace tarvik
