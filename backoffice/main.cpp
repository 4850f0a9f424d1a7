// tarvik-backoffice: the reference back office for Tarvik-POS terminals.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "admin.hpp"

namespace bo = tarvik::backoffice;

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    bo::AdminIo io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1};
    return bo::run_admin(args, io);
}
