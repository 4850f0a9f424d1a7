/*
 * Turns parsed arguments into settings for serving and pairing, and carries out both.
 * serve_options and pair_options read an Invocation into the option structs and throw AdminError
 * on a bad value; parse_command_line hands that error back as text, while the admin entry points
 * at the end let it through. run_server opens the store, seeds it, listens, installs the signal
 * handlers and issues any demo pairing code, in that order, before it enters the GLib main loop.
 * run_pair works on the database directly, without a server. Both report exceptions on standard
 * error and return 1.
 */
#include "cli.hpp"

#include <glib-unix.h>

#include <climits>
#include <cstdio>
#include <iostream>

#include "admin.hpp"
#include "admin_command.hpp"
#include "demo_data.hpp"
#include "pairing_qr.hpp"
#include "security.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace {

// An in-memory database and a PostgreSQL one have no folder to make. Otherwise missing folders are
// created for the owner only (0700); one that already exists counts as success and keeps its mode.
bool ensure_parent_dir(const std::string &path) {
    if (path == ":memory:" || names_postgresql(path)) {
        return true;
    }
    g_autofree char *dir = g_path_get_dirname(path.c_str());
    return g_mkdir_with_parents(dir, 0700) == 0;
}

// The plain code follows the drawing, for typing by hand. std::endl flushes, so a program reading
// through a pipe gets it at once.
void print_pairing_code(const std::string &code) { std::cout << qr_terminal_text(code) << code << std::endl; }

// An IPv6 literal needs its brackets back inside a URL.
std::string url_host(const std::string &host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// The ready line for programs that start the server (tests, benchmarks): where
// it listens and, with demo data, the pairing code and the staff PINs.
std::string ready_line(const ServeOptions &options, const std::string &url, unsigned port, std::int64_t products,
                       const std::string &code) {
    // Stays an empty array without demo data, so the key is there either way.
    Json staff = Json::array();
    if (options.demo) {
        for (const DemoStaff &member : demo_staff()) {
            staff.push_back(
                {{"name", member.name}, {"role", member.role}, {"email", member.email}, {"pin", member.pin}});
        }
    }
    // `pairing_code` is null, not an empty string, when no code was issued. `tls` looks at the
    // certificate path alone, since serve_options lets neither TLS path through without the other.
    const Json line = {{"ready", true},
                       {"url", url},
                       {"api", url + "/api/v1"},
                       {"port", port},
                       {"db", database_display_name(options.server.db_path)},
                       {"products", products},
                       {"test_hooks", options.server.test_hooks},
                       {"tls", !options.server.tls_cert_path.empty()},
                       {"pairing_code", code.empty() ? Json(nullptr) : Json(code)},
                       {"staff", staff}};
    // dump without an indent puts no line breaks in, which keeps the record on the single line its
    // readers expect.
    return line.dump();
}

}  // namespace

// The defaults quoted here are plain text. The address and port repeat those in ServeOptions, so a
// change there has to be made here as well.
const char *const kUsage =
    "Usage: tarvik-backoffice [OPTIONS]\n"
    "       tarvik-backoffice COMMAND --db PATH [OPTIONS]   (--help lists the commands)\n"
    "\n"
    "Serves the Tarvik-POS back-office API under /api/v1.\n"
    "\n"
    "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --db PATH            SQLite database file (default under the user's data directory;\n"
    "                       :memory: for a throwaway one)\n"
    "  --demo               seed a demo shop when the database is empty, print the staff\n"
    "                       with their PINs and one fresh pairing code\n"
    "  --products N         seed N synthetic products (for benchmarks)\n"
    "  --page DIR           serve a built page from DIR at /\n"
    "  --allow-origin URL   also accept requests from this browser origin (repeatable)\n"
    "  --max-body BYTES     largest request body accepted (default 1048576)\n"
    "  --max-connections N  most connections open at once (default: a quarter of the\n"
    "                       descriptor limit); idle ones, then the slowest bodies,\n"
    "                       give way to new ones\n"
    "  --max-connections-per-ip N\n"
    "                       most connections open at once from one client address\n"
    "                       (default 32)\n"
    "  --tls-cert FILE      serve HTTPS with this PEM certificate (chain); needs --tls-key.\n"
    "                       Anything beyond this machine needs TLS: PINs, tokens and\n"
    "                       terminal keys cross the network\n"
    "  --tls-key FILE       the certificate's PEM private key\n"
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    "  --test-hooks         enable the fault-injection routes under /_test/ (tests only)\n"
#endif
    "  --ready-json         once listening, print one line of JSON (address, pairing code,\n"
    "                       demo staff) instead of the text above, for programs\n"
    "  -h, --help           show this help\n";

bool is_loopback_host(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The return copies the path into a std::string before g_autofree releases the GLib buffer.
std::string default_db_path() {
    g_autofree char *path = g_build_filename(g_get_user_data_dir(), "tarvik-backoffice", "backoffice.db", nullptr);
    return path;
}

namespace {

// An option that was not given leaves the default of ServeOptions or ServerConfig in place, so
// those structs decide what a bare command line does. Nothing is opened or created here; a bad
// value throws before the server has touched anything.
ServeOptions serve_options(const admin::Invocation &invocation) {
    using admin::AdminError;
    using admin::whole_option;
    ServeOptions serve;
    ConnectionLimits &connections = serve.server.connections;
    if (const auto listen = invocation.option("--listen")) {
        // The last colon splits host from port, so the colons of an IPv6 address stay in the host:
        // ::1:8080 gives ::1 and 8080. A text with no colon, or with nothing before it, such as
        // :8080, is refused.
        const auto colon = listen->rfind(':');
        const auto port = colon == std::string::npos || colon == 0
                              ? std::nullopt
                              : whole_number<unsigned>(std::string_view(*listen).substr(colon + 1), 0, 65535);
        // Tests for a missing number, not for zero. Port 0 is valid and lets the system pick a
        // free one.
        if (!port) {
            throw AdminError("--listen wants HOST:PORT, got " + *listen);
        }
        serve.host = listen->substr(0, colon);
        serve.port = *port;
    }
    if (const auto count = invocation.option("--max-connections")) {
        connections.max_connections =
            static_cast<std::size_t>(whole_option(*count, 1, 100000, "--max-connections", "a count from 1"));
    }
    if (const auto count = invocation.option("--max-connections-per-ip")) {
        connections.max_per_address =
            static_cast<std::size_t>(whole_option(*count, 1, 100000, "--max-connections-per-ip", "a count from 1"));
    }
    if (const auto count = invocation.option("--products")) {
        serve.synthetic_products = whole_option(*count, 0, 10000000, "--products", "a count");
    }
    if (const auto bytes = invocation.option("--max-body")) {
        // The accepted range runs from 1 KiB to 1 GiB (1073741824 bytes). The LL suffix makes the
        // product a 64-bit value.
        serve.server.max_body_bytes = static_cast<std::size_t>(
            whole_option(*bytes, 1024, 1024LL * 1024 * 1024, "--max-body", "a size in bytes from 1024"));
    }
    // For the page folder and both TLS paths an empty string means that the option was not given.
    serve.server.page_dir = invocation.option("--page").value_or("");
    serve.server.extra_origins = invocation.all("--allow-origin");
    serve.server.tls_cert_path = invocation.option("--tls-cert").value_or("");
    serve.server.tls_key_path = invocation.option("--tls-key").value_or("");
    // The two tests differ just when one path is set without the other; both or neither pass.
    if (serve.server.tls_cert_path.empty() != serve.server.tls_key_path.empty()) {
        throw AdminError("--tls-cert and --tls-key go together");
    }
    serve.demo = invocation.flag("--demo");
    serve.ready_json = invocation.flag("--ready-json");
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    serve.server.test_hooks = invocation.flag("--test-hooks");
#else
    // The option is known to the parser in this build too, so it can be refused with a reason
    // instead of being ignored.
    if (invocation.flag("--test-hooks")) {
        throw AdminError(
            "unknown option: --test-hooks (this build has no test hooks; they are only compiled into test builds)");
    }
#endif
    // Only an absent path falls back to the default; :memory: is kept as given.
    serve.server.db_path = invocation.db_path.empty() ? default_db_path() : invocation.db_path;
    return serve;
}

PairOptions pair_options(const admin::Invocation &invocation) {
    PairOptions pairing;
    pairing.db_path = invocation.db_path;
    pairing.png_path = invocation.option("--png").value_or("");
    if (const auto store = invocation.option("--store")) {
        // Starts at 1 because a store_id of 0 means that no store was chosen.
        pairing.store_id = admin::whole_option(*store, 1, INT64_MAX, "--store", "a store id");
    }
    return pairing;
}

}  // namespace

// An AdminError becomes the string alternative of Command, so a caller looks at the variant
// instead of catching. Other exceptions pass through.
Command parse_command_line(const std::vector<std::string> &args) {
    const admin::CommandSpec *spec = admin::find_command(args);
    // Commands are told apart by the function their table entry runs, not by name, so renaming a
    // command in the table does not affect this test.
    if (spec == nullptr || (spec->run != admin::run_serve && spec->run != admin::run_pair)) {
        return std::string("not a command for serving or pairing");
    }
    try {
        const admin::Invocation invocation = admin::parse(*spec, args);
        if (spec->run == admin::run_pair) {
            return pair_options(invocation);
        }
        return serve_options(invocation);
    } catch (const admin::AdminError &error) {
        return std::string(error.what());
    }
}

// Blocks until a signal ends the main loop and then returns 0. A failure on the way there prints
// one message to standard error and returns 1.
int run_server(const ServeOptions &options) {
    if (!init_crypto()) {
        std::cerr << "tarvik-backoffice: cannot initialise the crypto library\n";
        return 1;
    }
    if (!ensure_parent_dir(options.server.db_path)) {
        std::cerr << "tarvik-backoffice: cannot create the directory for " << options.server.db_path << "\n";
        return 1;
    }
    try {
        Server server(options.server);
        // Seeding comes before listen, so no client can connect to a half-filled shop.
        if (options.demo) {
            seed_demo(server.store());
        }
        seed_synthetic_products(server.store(), options.synthetic_products);

        g_autoptr(GError) error = nullptr;
        // A failed listen fills `error`, which the message below reads; g_autoptr frees it on each
        // way out.
        if (!server.listen(options.host, options.port, &error)) {
            std::cerr << "tarvik-backoffice: cannot listen on " << options.host << ":" << options.port << ": "
                      << error->message << "\n";
            return 1;
        }
        g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
        // Handled before the ready line goes out, so a program that stops the
        // server right after it still gets a clean shutdown. The sources stay
        // until removed below, so nothing is removed twice.
        const auto quit = +[](gpointer data) -> gboolean {
            // GLib calls this from the main loop and not inside the signal handler itself, so
            // ordinary GLib calls are allowed here.
            g_main_loop_quit(static_cast<GMainLoop *>(data));
            return G_SOURCE_CONTINUE;
        };
        // A signal that arrives before g_main_loop_run stays pending and is dispatched once the
        // loop turns, so an early stop request is not lost.
        const guint sigint = g_unix_signal_add(SIGINT, quit, loop);
        const guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
        std::string code;
        if (options.demo) {
            // Issued only after listen has succeeded, so a start that fails on a busy port leaves
            // no unused code in the database.
            code = issue_pairing_code(server.store(), wall_clock(), options.server.pairing_code_seconds);
        }
        // Uses server.port() and not options.port, which is still 0 when the system picked the
        // port.
        const std::string url =
            (server.tls() ? "https://" : "http://") + url_host(options.host) + ":" + std::to_string(server.port());
        if (!server.tls() && !is_loopback_host(options.host)) {
            // Goes to standard error, so with --ready-json standard output still carries nothing
            // but the JSON line.
            std::cerr << "tarvik-backoffice: warning: plain HTTP on " << options.host
                      << ": PINs, tokens and terminal keys cross the network in the clear; use --tls-cert and "
                         "--tls-key\n";
        }
        if (options.ready_json) {
            // The flush of std::endl matters here: a program waiting on a pipe would otherwise not
            // see the line while the loop runs.
            std::cout << ready_line(options, url, server.port(), server.store().product_count(), code) << std::endl;
        } else {
            std::cout << "Tarvik back office\n"
                      << "Database: " << database_display_name(options.server.db_path) << "\n"
                      << "Products: " << server.store().product_count() << "\n";
            if (options.server.test_hooks) {
                std::cout << "Test hooks are enabled under /_test/\n";
            }
            if (options.demo) {
                std::cout << "\nDemo staff (sign in with the PIN):\n";
                for (const DemoStaff &member : demo_staff()) {
                    std::cout << "  " << member.name << " (" << member.role << ")  " << member.email << "  PIN "
                              << member.pin << "\n";
                }
                std::cout << "\nPairing code (one use, valid for 24 hours):\n";
                print_pairing_code(code);
                std::cout << "\n";
            }
            std::cout << "Listening on " << url << "/api/v1" << std::endl;
        }

        g_main_loop_run(loop);
        // Both sources hold a bare pointer to the loop, so they are removed before g_autoptr
        // releases it at the end of the block.
        g_source_remove(sigint);
        g_source_remove(sigterm);
    } catch (const std::exception &error) {
        std::cerr << "tarvik-backoffice: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

int run_pair(const PairOptions &options) {
    if (!init_crypto()) {
        std::cerr << "tarvik-backoffice: cannot initialise the crypto library\n";
        return 1;
    }
    if (!ensure_parent_dir(options.db_path)) {
        std::cerr << "tarvik-backoffice: cannot create the directory for " << options.db_path << "\n";
        return 1;
    }
    try {
        Store store(options.db_path);
        // Checked before a code is issued, so a mistyped store id leaves no code behind. With 0
        // there is no store to look for.
        if (options.store_id != 0 && !store.has_store(options.store_id)) {
            std::cerr << "tarvik-backoffice: --store: no store " << options.store_id << " (see stores list)\n";
            return 1;
        }
        const std::string code = issue_pairing_code(store, wall_clock(), options.lifetime_seconds);
        if (options.store_id != 0) {
            // The store is given the SHA-256 of the normalised code, not its text. Normalising
            // returns an optional, which is read without a test because the code was issued just
            // above. The code must already exist at this point, so the order of the two calls
            // matters.
            store.set_pairing_code_store(sha256(*normalise_pairing_code(code)), options.store_id);
        }
        if (!options.png_path.empty()) {
            g_autoptr(GError) error = nullptr;
            // The image and its message come before the printed code, which keeps the code on the
            // last line of output.
            if (!write_qr_png(code, options.png_path, &error)) {
                std::cerr << "tarvik-backoffice: " << error->message << "\n";
                return 1;
            }
            std::cout << "QR code written to " << options.png_path << "\n";
        }
        std::cout << "Pairing code (one use, valid for 24 hours):\n";
        print_pairing_code(code);
    } catch (const std::exception &error) {
        std::cerr << "tarvik-backoffice: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

namespace admin {

// The AdminIo goes unused, as run_server writes to the standard streams itself. An AdminError from
// serve_options is not caught here and reaches the caller.
int run_serve(const Invocation &invocation, AdminIo &) { return run_server(serve_options(invocation)); }

// The qualified name picks the function that takes PairOptions, not this one.
int run_pair(const Invocation &invocation, AdminIo &) { return backoffice::run_pair(pair_options(invocation)); }

}  // namespace admin

}  // namespace tarvik::backoffice
