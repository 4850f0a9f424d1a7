#include "cli.hpp"

#include <glib-unix.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include "admin.hpp"
#include "demo_data.hpp"
#include "pairing_qr.hpp"
#include "security.hpp"

namespace tarvik::backoffice {
namespace {

bool parse_number(const std::string &text, std::int64_t min, std::int64_t max, std::int64_t &out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && out >= min && out <= max;
}

bool ensure_parent_dir(const std::string &path) {
    if (path == ":memory:" || names_postgresql(path)) {
        return true;
    }
    g_autofree char *dir = g_path_get_dirname(path.c_str());
    return g_mkdir_with_parents(dir, 0700) == 0;
}

void print_pairing_code(const std::string &code) { std::cout << qr_terminal_text(code) << code << std::endl; }

std::string amount_text(const Json &value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value.is_number() ? value.get<double>() : 0.0);
    return text;
}

std::string local_time(std::int64_t seconds) {
    g_autoptr(GDateTime) time = g_date_time_new_from_unix_local(seconds);
    g_autofree char *text = time != nullptr ? g_date_time_format(time, "%Y-%m-%d %H:%M:%S") : nullptr;
    return text != nullptr ? text : std::to_string(seconds);
}

// "2026-12-15 09:12:03  tx-1  total 2400.00 cash  Counter 1 / Amara Okafor"
std::string format_sale_line(const Json &sale) {
    return local_time(sale.value("sold_at", std::int64_t{0})) + "  " + sale.value("transaction_id", "") + "  total " +
           amount_text(sale["total"]) + " " + sale.value("payment_method", "") + "  " + sale.value("terminal", "") +
           " / " + sale.value("staff", "");
}

std::string format_flag(const Json &flag) {
    const std::string kind = flag.value("flag", "");
    const std::string product = "product " + std::to_string(flag.value("product_id", std::int64_t{0}));
    if (kind == "price_differs") {
        return "price differs: " + product + " sold at " + amount_text(flag["price"]) + ", catalogue " +
               amount_text(flag["catalogue_price"]);
    }
    if (kind == "over_stock") {
        return "over stock: " + product + " sold " + std::to_string(flag.value("quantity", std::int64_t{0})) + ", " +
               std::to_string(flag.value("available_stock", std::int64_t{0})) + " were in stock";
    }
    if (kind == "clock") {
        return "clock: the terminal's time of sale " + flag.value("sold_at", Json()).dump() +
               " was not believable; booked when received";
    }
    if (kind == "line_discount") {
        return "line discount: " + product + " discount " + amount_text(flag["discount"]) + " on a line of " +
               amount_text(flag["line_amount"]);
    }
    if (kind == "conflicting_copy") {
        return "conflicting copy: the terminal also sent other content under this transaction id; it is kept in"
               " the table sale_conflicts";
    }
    return flag.dump();
}

// An IPv6 literal needs its brackets back inside a URL.
std::string url_host(const std::string &host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// The ready line for programs that start the server (tests, benchmarks): where
// it listens and, with demo data, the pairing code and the staff PINs.
std::string ready_line(const ServeOptions &options, const std::string &url, unsigned port, std::int64_t products,
                       const std::string &code) {
    Json staff = Json::array();
    if (options.demo) {
        for (const DemoStaff &member : demo_staff()) {
            staff.push_back(
                {{"name", member.name}, {"role", member.role}, {"email", member.email}, {"pin", member.pin}});
        }
    }
    const Json line = {{"ready", true},
                       {"url", url},
                       {"api", url + "/api/v1"},
                       {"port", port},
                       {"db", database_display_name(options.server.db_path)},
                       {"products", products},
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
                       {"test_hooks", options.server.test_hooks},
#else
                       {"test_hooks", false},
#endif
                       {"tls", !options.server.tls_cert_path.empty()},
                       {"pairing_code", code.empty() ? Json(nullptr) : Json(code)},
                       {"staff", staff}};
    return line.dump();
}

}  // namespace

const char *const kUsage =
    "Usage: tarvik-backoffice [OPTIONS]\n"
    "       tarvik-backoffice pair --db PATH [--store ID] [--png FILE]\n"
    "       tarvik-backoffice sales --db PATH [--flagged]\n"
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
    "                       descriptor limit); idle ones give way to new ones\n"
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
    "  -h, --help           show this help\n"
    "\n"
    "pair: adds a one-time pairing code to the database (a server running on the same\n"
    "file accepts it), prints it as a QR code and then as the last line.\n"
    "  --store ID           the store the terminal serves (its sales count there)\n"
    "  --png FILE           also write the QR code as a PNG image\n"
    "\n"
    "sales: lists the recorded sales (with --flagged, only those taken with flags:\n"
    "a price other than the catalogue's, more units than the stock, an odd line discount,\n"
    "a time of sale that was not believable).\n"
    "\n";

bool is_loopback_host(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string default_db_path() {
    g_autofree char *path = g_build_filename(g_get_user_data_dir(), "tarvik-backoffice", "backoffice.db", nullptr);
    return path;
}

Command parse_command_line(const std::vector<std::string> &args) {
    size_t i = 0;
    const bool pair = !args.empty() && args[0] == "pair";
    const bool sales = !args.empty() && args[0] == "sales";
    if (pair || sales) {
        i = 1;
    }
    SalesOptions listing;
    ServeOptions serve;
    PairOptions pairing;
    std::string db_path;
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-h" || arg == "--help") {
            return HelpRequest{};
        }
        const bool takes_value = arg == "--listen" || arg == "--db" || arg == "--products" || arg == "--page" ||
                                 arg == "--allow-origin" || arg == "--max-body" || arg == "--png" ||
                                 arg == "--tls-cert" || arg == "--tls-key" || arg == "--max-connections" ||
                                 arg == "--max-connections-per-ip" || arg == "--store";
        const bool serve_only = arg != "--db" && arg != "--png" && arg != "--flagged" && arg != "--store";
        if (pair && (serve_only || !takes_value)) {
            return "unknown option for pair: " + arg;
        }
        if (sales && arg != "--db" && arg != "--flagged") {
            return "unknown option for sales: " + arg;
        }
        if (!sales && arg == "--flagged") {
            return std::string("--flagged belongs to the sales command");
        }
        if (!pair && (arg == "--png" || arg == "--store")) {
            return arg + " belongs to the pair command";
        }
        std::string value;
        if (takes_value) {
            if (i + 1 >= args.size()) {
                return "missing value for " + arg;
            }
            value = args[++i];
        }
        if (arg == "--db") {
            db_path = value;
        } else if (arg == "--png") {
            pairing.png_path = value;
        } else if (arg == "--store") {
            if (!parse_number(value, 1, INT64_MAX, pairing.store_id)) {
                return "--store wants a store id, got " + value;
            }
        } else if (arg == "--flagged") {
            listing.flagged_only = true;
        } else if (arg == "--max-connections") {
            std::int64_t count = 0;
            if (!parse_number(value, 1, 100000, count)) {
                return "--max-connections wants a count from 1, got " + value;
            }
            serve.server.connections.max_connections = static_cast<size_t>(count);
        } else if (arg == "--max-connections-per-ip") {
            std::int64_t count = 0;
            if (!parse_number(value, 1, 100000, count)) {
                return "--max-connections-per-ip wants a count from 1, got " + value;
            }
            serve.server.connections.max_per_address = static_cast<size_t>(count);
        } else if (arg == "--tls-cert") {
            serve.server.tls_cert_path = value;
        } else if (arg == "--tls-key") {
            serve.server.tls_key_path = value;
        } else if (arg == "--listen") {
            const auto colon = value.rfind(':');
            std::int64_t port = 0;
            if (colon == std::string::npos || colon == 0 || !parse_number(value.substr(colon + 1), 0, 65535, port)) {
                return "--listen wants HOST:PORT, got " + value;
            }
            serve.host = value.substr(0, colon);
            serve.port = static_cast<unsigned>(port);
        } else if (arg == "--products") {
            if (!parse_number(value, 0, 10000000, serve.synthetic_products)) {
                return "--products wants a count, got " + value;
            }
        } else if (arg == "--page") {
            serve.server.page_dir = value;
        } else if (arg == "--allow-origin") {
            serve.server.extra_origins.push_back(value);
        } else if (arg == "--max-body") {
            std::int64_t bytes = 0;
            if (!parse_number(value, 1024, 1024LL * 1024 * 1024, bytes)) {
                return "--max-body wants a size in bytes from 1024, got " + value;
            }
            serve.server.max_body_bytes = static_cast<size_t>(bytes);
        } else if (arg == "--demo") {
            serve.demo = true;
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
        } else if (arg == "--test-hooks") {
            serve.server.test_hooks = true;
#else
        } else if (arg == "--test-hooks") {
            return std::string(
                "unknown option: --test-hooks (this build has no test hooks; they are only "
                "compiled into test builds)");
#endif
        } else if (arg == "--ready-json") {
            serve.ready_json = true;
        } else {
            return "unknown option: " + arg;
        }
    }
    if (pair) {
        if (db_path.empty()) {
            return std::string("pair needs --db PATH");
        }
        pairing.db_path = db_path;
        return pairing;
    }
    if (sales) {
        if (db_path.empty()) {
            return std::string("sales needs --db PATH");
        }
        listing.db_path = db_path;
        return listing;
    }
    if (serve.server.tls_cert_path.empty() != serve.server.tls_key_path.empty()) {
        return std::string("--tls-cert and --tls-key go together");
    }
    serve.server.db_path = db_path.empty() ? default_db_path() : db_path;
    return serve;
}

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
        if (options.demo) {
            seed_demo(server.store());
        }
        seed_synthetic_products(server.store(), options.synthetic_products);

        g_autoptr(GError) error = nullptr;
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
            g_main_loop_quit(static_cast<GMainLoop *>(data));
            return G_SOURCE_CONTINUE;
        };
        const guint sigint = g_unix_signal_add(SIGINT, quit, loop);
        const guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
        std::string code;
        if (options.demo) {
            code = issue_pairing_code(server.store(), wall_clock(), options.server.pairing_code_seconds);
        }
        const std::string url =
            (server.tls() ? "https://" : "http://") + url_host(options.host) + ":" + std::to_string(server.port());
        if (!server.tls() && !is_loopback_host(options.host)) {
            std::cerr << "tarvik-backoffice: warning: plain HTTP on " << options.host
                      << ": PINs, tokens and terminal keys cross the network in the clear; use --tls-cert and "
                         "--tls-key\n";
        }
        if (options.ready_json) {
            std::cout << ready_line(options, url, server.port(), server.store().product_count(), code) << std::endl;
        } else {
            std::cout << "Tarvik back office\n"
                      << "Database: " << database_display_name(options.server.db_path) << "\n"
                      << "Products: " << server.store().product_count() << "\n";
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
            if (options.server.test_hooks) {
                std::cout << "Test hooks are enabled under /_test/\n";
            }
#endif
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
        g_source_remove(sigint);
        g_source_remove(sigterm);
    } catch (const std::exception &error) {
        std::cerr << "tarvik-backoffice: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

int run_sales(const SalesOptions &options) {
    if (!names_postgresql(options.db_path) && !g_file_test(options.db_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        std::cerr << "tarvik-backoffice: no database at " << options.db_path << "\n";
        return 1;
    }
    try {
        Store store(options.db_path);
        const std::vector<SaleListingRow> rows = store.sales_listing(options.flagged_only);
        std::cout << rows.size() << (options.flagged_only ? " flagged" : "") << " of " << store.sale_count()
                  << " sales\n";
        for (const SaleListingRow &row : rows) {
            const Json sale = {{"transaction_id", row.transaction_id},
                               {"received_at", row.received_at},
                               {"sold_at", row.sold_at},
                               {"total", static_cast<double>(row.total_cents) / 100.0},
                               {"flags", row.flags.is_array() ? row.flags : Json::array()},
                               {"payment_method", row.payment_method},
                               {"terminal", row.terminal},
                               {"staff", row.staff}};
            std::cout << format_sale_line(sale) << "\n";
            for (const Json &flag : sale["flags"]) {
                std::cout << "    " << format_flag(flag) << "\n";
            }
        }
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
        if (options.store_id != 0 && !store.has_store(options.store_id)) {
            std::cerr << "tarvik-backoffice: --store: no store " << options.store_id << " (see stores list)\n";
            return 1;
        }
        const std::string code = issue_pairing_code(store, wall_clock(), options.lifetime_seconds);
        if (options.store_id != 0) {
            store.set_pairing_code_store(sha256(*normalise_pairing_code(code)), options.store_id);
        }
        if (!options.png_path.empty()) {
            g_autoptr(GError) error = nullptr;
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

}  // namespace tarvik::backoffice
