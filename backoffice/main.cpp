// tarvik-backoffice: the reference back office for Tarvik-POS terminals.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "admin.hpp"
#include "cli.hpp"

namespace bo = tarvik::backoffice;

int main(int argc, char **argv) {
    // The program name is dropped, so a bare call gives an empty list.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Admin commands are taken out before parse_command_line, which therefore never sees them.
    if (bo::is_admin_command(args)) {
        bo::AdminIo io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1};
        return bo::run_admin(args, io);
    }
    const bo::Command command = bo::parse_command_line(args);
    // Command is a variant, and its string alternative carries the parse error.
    if (const auto *error = std::get_if<std::string>(&command)) {
        std::cerr << "tarvik-backoffice: " << *error << "\n\n" << bo::kUsage;
        return 2;
    }
    if (std::holds_alternative<bo::HelpRequest>(command)) {
        std::cout << bo::kUsage << "\n" << bo::kAdminUsage;
        return 0;
    }
    if (const auto *pair = std::get_if<bo::PairOptions>(&command)) {
        return bo::run_pair(*pair);
    }
    if (const auto *sales = std::get_if<bo::SalesOptions>(&command)) {
        return bo::run_sales(*sales);
    }
    // Options for serving are the one alternative left here; a new one without its own branch
    // above would make std::get throw.
    return bo::run_server(std::get<bo::ServeOptions>(command));
}
