// The command line, and `pair` handing a code to a server on the same file.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "admin.hpp"
#include "cli.hpp"
#include "harness.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Checks the program's command line at three depths: the parser alone, whole runs through admin()
// with their exit status and output, and the built executable started as a child process.
// parse_command_line returns a variant holding ServeOptions, PairOptions, or a string when it
// refuses, and the tests pick the alternative they expect. The last two tests carry a pairing code
// from a child's output into an HTTP request, first to a server in this process that shares only
// the database file, then to the child itself. The number and loopback helpers are tested
// directly.
TEST(CommandLine, ReadsServeAndPairOptions) {
    const Command serve =
        parse_command_line({"--listen", "127.0.0.1:0", "--db", ":memory:", "--demo", "--products", "20000", "--page",
                            "dist", "--test-hooks", "--allow-origin", "http://shop.example"});
    const auto *options = std::get_if<ServeOptions>(&serve);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->host, "127.0.0.1");
    // Port 0 has the system pick a free port, so it must get through as a value and not count as
    // missing.
    EXPECT_EQ(options->port, 0u);
    EXPECT_EQ(options->server.db_path, ":memory:");
    EXPECT_TRUE(options->demo);
    EXPECT_EQ(options->synthetic_products, 20000);
    EXPECT_EQ(options->server.page_dir, "dist");
    EXPECT_TRUE(options->server.test_hooks);
    EXPECT_EQ(options->server.extra_origins, std::vector<std::string>{"http://shop.example"});

    // std::get throws when the parser refused the arguments, which fails the test; the options are
    // copied out because the variant is a temporary.
    const auto defaults = std::get<ServeOptions>(parse_command_line({}));
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.port, 8787u);
    EXPECT_FALSE(defaults.server.test_hooks);
    EXPECT_EQ(defaults.server.db_path, default_db_path());

    const auto pair = std::get<PairOptions>(parse_command_line({"pair", "--db", "x.db", "--png", "code.png"}));
    EXPECT_EQ(pair.db_path, "x.db");
    EXPECT_EQ(pair.png_path, "code.png");
}

TEST(CommandLine, RefusesBadInput) {
    // Each row breaks one rule: an address without a host, a port above 65535, a number in
    // letters, a missing value, an unknown option, pair without its database, and options that
    // belong to the other command.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--listen", "8787"},
                                               {"--listen", "127.0.0.1:70000"},
                                               {"--products", "many"},
                                               {"--db"},
                                               {"--frobnicate"},
                                               {"pair"},
                                               {"pair", "--db", "x.db", "--demo"},
                                               {"--png", "x.png"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_command_line(args))) << args[0];
    }
}

// Serving, pairing and the shop's commands come from one table: one help, one
// way of refusing, the same option rules.
TEST(CommandLine, OneTableForServingPairingAndTheShop) {
    const AdminRun help = admin({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *part : {"--listen HOST:PORT", "staff add", "sales export", "pair [--store ID]"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " in " << help.out;
    }
    const AdminRun pair_help = admin({"pair", "--help"});
    EXPECT_EQ(pair_help.status, 0);
    EXPECT_NE(pair_help.out.find("Usage: tarvik-backoffice pair --db PATH"), std::string::npos) << pair_help.out;

    // The status is 2 for an unknown command or a bad option when serving, and 1 for a bad option
    // of a named command. The error text must name the culprit.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string named;
    };
    for (const Case &c : std::vector<Case>{{{"frobnicate", "--db", "x.db"}, 2, "unknown command frobnicate"},
                                           {{"--frobnicate"}, 2, "--frobnicate"},
                                           {{"--listen=127.0.0.1:+80"}, 2, "--listen"},
                                           {{"--max-body", "10"}, 2, "--max-body"},
                                           {{"pair", "--db", "x.db", "--store", "first"}, 1, "--store"},
                                           {{"pair", "--db", "x.db", "--listen", "127.0.0.1:0"}, 1, "--listen"},
                                           {{"sales", "export", "--db", "x.db", "--format", "xml"}, 1, "--format"}}) {
        const AdminRun run = admin(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << "wanted " << c.named << " in " << run.err;
    }

    // Both spellings, "--name value" and "--name=value", may be mixed, and a repeated
    // --allow-origin adds to the list in the order given. The port follows the last colon:
    // "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
    const auto serve = std::get<ServeOptions>(
        parse_command_line({"--allow-origin", "http://a.example", "--db=shop.db", "--allow-origin=http://b.example",
                            "--listen", "[::1]:8080", "--max-connections", "40"}));
    EXPECT_EQ(serve.server.extra_origins, (std::vector<std::string>{"http://a.example", "http://b.example"}));
    EXPECT_EQ(serve.server.db_path, "shop.db");
    EXPECT_EQ(serve.host, "[::1]");
    EXPECT_EQ(serve.port, 8080u);
    EXPECT_EQ(serve.server.connections.max_connections, 40u);
    EXPECT_EQ(std::get<PairOptions>(parse_command_line({"pair", "--store=3", "--db", "x.db"})).store_id, 3);
}

TEST(WholeNumber, TakesPlainDecimalDigitsWithinTheRangeOnly) {
    struct Case {
        const char *text;
        std::optional<std::int64_t> value;
    };
    // Both ends of the range -7 to 100 are allowed, so 101 and -8 are the first values outside.
    // The last row is too big for 64 bits and must be refused, not wrapped or clamped.
    for (const Case &c : std::vector<Case>{{"0", 0},
                                           {"42", 42},
                                           {"-7", -7},
                                           {"100", 100},
                                           {"101", std::nullopt},
                                           {"-8", std::nullopt},
                                           {"", std::nullopt},
                                           {"+5", std::nullopt},
                                           {" 5", std::nullopt},
                                           {"5 ", std::nullopt},
                                           {"0x10", std::nullopt},
                                           {"1e3", std::nullopt},
                                           {"3.0", std::nullopt},
                                           {"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(whole_number<std::int64_t>(c.text, -7, 100), c.value) << '"' << c.text << '"';
    }
    // Without bounds the range is that of the type, here up to the largest unsigned 64-bit value.
    EXPECT_EQ(whole_number<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    // A negative number must not wrap round to a huge unsigned one.
    EXPECT_EQ(whole_number<unsigned>("-1"), std::nullopt);
}

TEST(CommandLine, KnowsWhichAddressesStayOnThisMachine) {
    for (const char *host : {"127.0.0.1", "127.8.0.1", "localhost", "::1"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char *host : {"0.0.0.0", "::", "192.168.1.10", "10.127.0.1", "shop.example"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

TEST(PairCommand, PrintsAQrCodeThenACodeThatARunningServerAccepts) {
    g_autofree char *dir = g_dir_make_tmp("backoffice-pair-XXXXXX", nullptr);
    const std::string db = std::string(dir) + "/shop.db";
    const std::string png = std::string(dir) + "/code.png";
    ServerConfig config = RunningServer::test_config();
    // The child below is given only this path, so its code can reach the server through the
    // database alone.
    config.db_path = db;
    RunningServer server(config);

    // The list borrows the strings of db and png, which live to the end of the test, and GLib
    // needs the closing nullptr.
    const char *argv[] = {TARVIK_BACKOFFICE_EXE, "pair", "--db", db.c_str(), "--png", png.c_str(), nullptr};
    g_autofree char *out = nullptr;
    gint status = 0;
    // Waits for the child to end. Success means only that it was started and its output read, so
    // the exit status is checked separately.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                             nullptr, &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
    std::string text = out;
    // Without this the last newline would be the one found below, and the code would come out
    // empty.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const std::string code = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(code.size(), 9u) << text;
    EXPECT_NE(text.find("█"), std::string::npos) << "a QR code drawn in the terminal";

    g_autofree char *image = nullptr;
    gsize size = 0;
    ASSERT_TRUE(g_file_get_contents(png.c_str(), &image, &size, nullptr));
    ASSERT_GT(size, 8u);
    // The signature is binary, so both strings are built with a length of 8; the size check above
    // makes reading that many bytes valid.
    EXPECT_EQ(std::string(image, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    HttpClient client(server.base_url());
    const Json body = {
        {"code", {{"raw", code}}}, {"finger_print", "fp"}, {"client", "tarvik-pos"}, {"runtime", "browser"}};
    // The same code twice: the first registration uses it up, so the second is refused.
    EXPECT_EQ(client.post("/auth/register-device", body).status, 200u);
    EXPECT_EQ(client.post("/auth/register-device", body).status, 422u);

    // The -wal and -shm files are SQLite's companions to the database; g_rmdir removes only an
    // empty directory.
    for (const char *name : {"/shop.db", "/shop.db-wal", "/shop.db-shm", "/code.png"}) {
        g_remove((std::string(dir) + name).c_str());
    }
    g_rmdir(dir);
}

// Programs that start the server read one JSON line: the address, the
// pairing code and the staff, and that code pairs a terminal there.
TEST(ServeCommand, ReadyJsonPrintsOneLineWithAUsableAddressAndCode) {
    const char *argv[] = {TARVIK_BACKOFFICE_EXE, "--ready-json", "--demo", "--db", ":memory:", "--listen",
                          "127.0.0.1:0",         nullptr};
    GPid pid = 0;
    gint out_fd = -1;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would leave no child for waitpid to collect, and the
    // exit status would be lost.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, nullptr));
    g_autoptr(GIOChannel) channel = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_autofree char *line = nullptr;
    gsize length = 0;
    // Blocks until a full line arrives or the child closes its output, so a server that dies early
    // ends the wait.
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    // Parsing with exceptions off turns bad text into a value that is no object. Nothing may leave
    // the test here, as the child is still running.
    const Json ready = status == G_IO_STATUS_NORMAL ? Json::parse(line, nullptr, false) : Json();
    HttpResponse paired;
    if (ready.is_object() && ready.contains("url") && ready.at("pairing_code").is_string()) {
        HttpClient client(ready.at("url").get<std::string>());
        paired = client.post("/auth/register-device", {{"code", {{"raw", ready.at("pairing_code")}}},
                                                       {"finger_print", "fp"},
                                                       {"client", "tarvik-pos"},
                                                       {"runtime", "browser"}});
    }
    // The child is stopped and reaped before the first ASSERT on its answer, so a failed check
    // does not leave a server behind.
    kill(pid, SIGTERM);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    g_spawn_close_pid(pid);
    ASSERT_TRUE(ready.is_object()) << (line ? line : "(no line)");

    EXPECT_TRUE(ready.at("ready").get<bool>());
    const auto port = ready.at("port").get<unsigned>();
    EXPECT_GT(port, 0u);
    // Port 0 was asked for, so the address must carry the port really bound.
    EXPECT_EQ(ready.at("api"), "http://127.0.0.1:" + std::to_string(port) + "/api/v1");
    EXPECT_EQ(ready.at("pairing_code").get<std::string>().size(), 9u);
    ASSERT_EQ(ready.at("staff").size(), 4u);
    EXPECT_EQ(ready.at("staff")[0].at("pin").get<std::string>().size(), 4u);
    EXPECT_EQ(paired.status, 200u) << paired.body;
    // WIFEXITED tells a server that handled the signal and returned from one killed by it, and
    // WEXITSTATUS means something only in the first case.
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "SIGTERM ends the server cleanly";
}

}  // namespace
}  // namespace tarvik::backoffice::testing
