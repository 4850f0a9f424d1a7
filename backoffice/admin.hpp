#pragma once
// The shop's administration on the command line: `tarvik-backoffice init`,
// `branches`, `stores`, `staff`, `products`, `terminals`, `sales export`,
// `report` and `backup`, each on a database given with --db.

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

// True when the arguments name an administration command.
bool is_admin_command(const std::vector<std::string> &args);

// Runs it: 0 on success, 1 with a message on `io.err` naming the field or line.
int run_admin(const std::vector<std::string> &args, AdminIo &io);

// The administration commands, one line each, for the program's help.
extern const char *const kAdminUsage;

}  // namespace tarvik::backoffice
