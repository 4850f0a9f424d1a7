#pragma once
// The program's command line: serving (options only), and the shop's
// administration: `init`, `branches`, `stores`, `staff`, `products`,
// `terminals`, `sales`, `report`, `backup` and `pair`, each on a database
// given with --db. One table holds every command.

#include <iosfwd>
#include <string>
#include <vector>

namespace tarvik::backoffice {

// Standard input, output and error of a command. `in_is_terminal`: PINs are
// then read without echo.
struct AdminIo {
    std::istream &in;
    std::ostream &out;
    std::ostream &err;
    bool in_is_terminal = false;
};

// Runs the command the arguments name: 0 on success, 1 with a message on
// `io.err` naming the field or line; 2 for a mistake in serving's options.
int run_admin(const std::vector<std::string> &args, AdminIo &io);

// The administration commands, one line each, for the program's help.
extern const char *const kAdminUsage;

}  // namespace tarvik::backoffice
