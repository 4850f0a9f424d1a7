#pragma once
// Serving and pairing, the two commands of the table in admin.cpp that run
// the server's own parts: `tarvik-backoffice [options]` serves,
// `tarvik-backoffice pair --db PATH [--png FILE]` adds a pairing code.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "server.hpp"

namespace tarvik::backoffice {

struct ServeOptions {
    ServerConfig server;
    std::string host = "127.0.0.1";
    unsigned port = 8787;
    bool demo = false;
    // Print one JSON line when listening instead of the text for people.
    bool ready_json = false;
    std::int64_t synthetic_products = 0;
};

struct PairOptions {
    std::string db_path;
    std::string png_path;
    std::int64_t store_id = 0;  // the store the paired terminal serves, 0 for none
    std::int64_t lifetime_seconds = 24 * 60 * 60;
};

// What the command line asks of serving or pairing, or an error text.
using Command = std::variant<ServeOptions, PairOptions, std::string>;
Command parse_command_line(const std::vector<std::string> &args);

extern const char *const kUsage;

// Whether a listening address stays on this machine; plain HTTP anywhere else
// carries PINs and tokens in the clear, and start-up warns of it.
bool is_loopback_host(const std::string &host);

// The database file used when no --db is given, under the user's data directory.
std::string default_db_path();

// Runs the server until SIGINT or SIGTERM; returns the exit status.
int run_server(const ServeOptions &options);
// Adds a pairing code, prints its QR code and then the code as the last line.
int run_pair(const PairOptions &options);

}  // namespace tarvik::backoffice
