// Setting a shop up from the command line: the database, branches, stores,
// staff with PINs from standard input, terminals, backups, and databases
// made by earlier builds.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "harness.hpp"
#include "routes/routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice::testing {
namespace {

using DatabasePtr = Handle<sqlite3, sqlite3_close_v2>;

// Substring search is enough here: the tests look for a field name or phrase in a message, so the
// wording around it may change without breaking them. An empty part would match any text.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A shop of one branch and two stores (one with every detail, one bare) and one cashier.
struct Shop {
    // Declared before the database path, since members are initialised in order of declaration and
    // the path is built from this folder. It goes away with the shop, so a server or store opened
    // on the database should not outlive it.
    TempDir dir;
    std::string db = test_database(dir, "shop.db");

    // A server on this shop's database, without demo records.
    std::unique_ptr<RunningServer> serve() const {
        // Each call gives a new server on the same file, so whatever the commands have written
        // before or write later is what that server works on.
        ServerConfig config = RunningServer::test_config();
        config.db_path = db;
        return std::make_unique<RunningServer>(config, false);
    }

    // The records go in from parent to child: branch, then stores, then staff, because each
    // command names the ID printed by an earlier one. The expected outputs pin those IDs (branch
    // 1, stores 1 and 2, staff 1), which the tests then use as literals. The checks are EXPECT
    // because GoogleTest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    Shop() {
        EXPECT_EQ(admin({"init", "--db", db, "--business", "Corner Shop"}).status, 0);
        EXPECT_EQ(admin({"branches", "add", "--name", "High Street", "--db", db}).out, "1\n");
        // The options come in a different order from the other calls, with --db in the middle. The
        // tax rate is a fraction: 0.075 means 7.5 %.
        EXPECT_EQ(admin({"stores", "add", "--tax-rate", "0.075", "--currency", "€", "--db", db, "--branch", "1",
                         "--name", "Front", "--phone", "+44 20 7946 0000", "--address", "1 High Street"})
                      .out,
                  "1\n");
        EXPECT_EQ(admin({"stores", "add", "--db", db, "--branch", "1", "--name", "Kiosk"}).out, "2\n");
        // The last argument is what the command reads from standard input, so the PIN never
        // appears among the arguments.
        EXPECT_EQ(admin({"staff", "add", "--db", db, "--store", "1", "--name", "Ada Clerk", "--email", "ada@shop.test",
                         "--role", "Cashier"},
                        "4821\n")
                      .out,
                  "1\n");
    }
};

// Each case breaks one rule and must end with status 1 and a message that names the culprit. The
// lists afterwards show that a refused command left no record behind.
TEST(AdminCommands, RefuseBadInputNamingTheFieldAndExitOne) {
    Shop shop;
    const std::string &db = shop.db;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string named;  // what the message must name
    };
    const std::vector<Case> cases{
        {{"init", "--db", db, "--business", "Again"}, "", "already exists"},
        {{"branches", "add", "--name", "X"}, "", "--db"},
        {{"branches", "add", "--db", db}, "", "--name"},
        {{"branches", "add", "--db", db, "--name", "X", "--colour", "red"}, "", "--colour"},
        {{"stores", "add", "--db", db, "--branch", "9", "--name", "X"}, "", "--branch"},
        {{"stores", "edit", "1", "--db", db, "--branch", "9"}, "", "--branch"},
        {{"branches", "edit", "9", "--db", db, "--name", "X"}, "", "ID"},
        {{"branches", "edit", "1", "--db", db, "--name", " "}, "", "--name"},
        {{"branches", "add", "--db", db, "--name", ""}, "", "--name"},
        {{"stores", "add", "--db", db, "--branch", "1", "--name", "  "}, "", "--name"},
        {{"stores", "add", "--db", db, "--branch", "one", "--name", "X"}, "", "--branch"},
        {{"stores", "add", "--db", db, "--branch", "1", "--name", "X", "--tax-rate", "7.5"}, "", "--tax-rate"},
        {{"staff", "add", "--db", db, "--store", "1", "--name", "B", "--email", "b@shop.test", "--role", "C"},
         "12a4\n",
         "PIN"},
        {{"staff", "add", "--db", db, "--store", "1", "--name", "B", "--email", "b@shop.test", "--role", "C"},
         "",
         "PIN"},
        {{"staff", "add", "--db", db, "--store", "1", "--name", "B", "--email", "ADA@shop.test", "--role", "C"},
         "1111\n",
         "--email"},
        {{"staff", "add", "--db", db, "--store", "7", "--name", "B", "--email", "b@shop.test", "--role", "C"},
         "1111\n",
         "--store"},
        {{"staff", "pin", "99", "--db", db}, "1111\n", "ID"},
        {{"staff", "disable", "--db", db}, "", "ID"},
        {{"terminals", "revoke", "5", "--db", db}, "", "ID"},
        {{"report", "--db", db, "--date", "2026-02-30"}, "", "--date"},
        {{"report", "--db", db, "--date", "2026-12-01", "--format", "xml"}, "", "--format"},
        {{"sales", "export", "--db", db, "--from", "2026-12-02", "--to", "2026-12-01"}, "", "--to"},
        {{"products", "import", "list.txt", "--db", db}, "", "FILE"},
        {{"staff", "list", "--db", shop.dir.path("missing.db")}, "", "--db"},
        {{"staff", "rename", "--db", db}, "", "staff list"},
    };
    for (const Case &c : cases) {
        const AdminRun run = admin(c.args, c.input);
        // The message prints the first two words of the command, so each case needs at least two
        // arguments.
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.args[1] << ": " << run.out;
        EXPECT_TRUE(contains(run.err, c.named)) << "wanted \"" << c.named << "\" in: " << run.err;
    }
    // Nothing half-done: only the shop's own records are there.
    EXPECT_EQ(admin({"staff", "list", "--db", db}).out.find("b@shop.test"), std::string::npos);
    const std::string stores = admin({"stores", "list", "--db", db}).out;
    // Each line of the listing ends in a newline: one for the header, one for Front and one for
    // Kiosk. A fourth would mean that a refused "stores add" had written its row.
    EXPECT_EQ(std::count(stores.begin(), stores.end(), '\n'), 3) << "a header and two stores: " << stores;
}

// Help has to work without --db or any other required option, and it goes to standard output with
// status 0, unlike a refusal.
TEST(AdminCommands, EachHasItsHelp) {
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"init"}, {"staff", "add"}, {"products", "import"}, {"report"}}) {
        std::vector<std::string> args = words;
        args.push_back("--help");
        const AdminRun run = admin(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(contains(run.out, "Usage: tarvik-backoffice " + words[0])) << run.out;
    }
}

// Follows the details from the command line through the database to the reply a paired terminal
// gets on activation.
TEST(AdminCommands, StoresReachTheTerminalWithTheDetailsTheyHave) {
    Shop shop;
    const auto server = shop.serve();
    HttpClient client(server->base_url());
    const std::string key = pair_terminal(*server, client);
    const HttpResponse active = client.post("/auth/device-activation", {{"terminal_token", key}});
    ASSERT_EQ(active.json.value("status", ""), "active") << active.body;
    const Json &stores = active.json["stores"];
    // Has to stop the test on a mismatch, because the lines below index both stores.
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0]["address"], "1 High Street");
    EXPECT_EQ(stores[0]["phone"], "+44 20 7946 0000");
    EXPECT_EQ(stores[0]["currency"], "€");
    EXPECT_DOUBLE_EQ(stores[0]["tax_rate"].get<double>(), 0.075);
    // Kiosk was added with a name only. Its unset details must be absent from the reply, not sent
    // as empty text or zero, so that a terminal can tell "no rate given" from a rate of 0.
    for (const char *unset : {"address", "phone", "currency", "tax_rate"}) {
        EXPECT_FALSE(stores[1].contains(unset)) << unset;
    }
    EXPECT_EQ(active.json["client"]["name"], "Corner Shop");
}

TEST(AdminCommands, StaffSignInWithThePinFromStandardInputUntilDisabled) {
    Shop shop;
    const AdminRun listed = admin({"staff", "list", "--db", shop.db});
    EXPECT_TRUE(contains(listed.out, "ada@shop.test")) << listed.out;
    // Encoded Argon2 digests carry the algorithm's name in their text, so finding "argon" would
    // give away a digest in the listing.
    EXPECT_FALSE(contains(listed.out, "4821") || contains(listed.out, "argon")) << "no PIN, no digest";

    const auto server = shop.serve();
    HttpClient client(server->base_url());
    const std::string key = pair_terminal(*server, client);
    const std::string token = sign_in(client, key, "ada@shop.test", "4821");
    ASSERT_FALSE(token.empty());

    // The command writes to the database while the server is running. The sign-in below shows that
    // the new PIN counts without a restart.
    const AdminRun changed = admin({"staff", "pin", "1", "--db", shop.db}, "5930\n");
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_FALSE(contains(changed.out + changed.err, "5930"));
    EXPECT_FALSE(sign_in(client, key, "ada@shop.test", "5930").empty());

    ASSERT_EQ(admin({"staff", "disable", "1", "--db", shop.db}).status, 0);
    EXPECT_EQ(client.get("/auth/verify", token).status, 401u) << "the sessions end";
    const Json login = {{"email", "ada@shop.test"}, {"password", "5930"}, {"terminal_token", key}};
    // The PIN is the current one and the terminal is still paired, so the refusal can only come
    // from the disabled account.
    EXPECT_EQ(client.post("/auth/login", login).status, 422u);
    const HttpResponse active = client.post("/auth/device-activation", {{"terminal_token", key}});
    // Ada is the shop's only member of staff, so once she is disabled the terminal is offered
    // nobody.
    EXPECT_TRUE(active.json["staffs"].empty()) << active.body;
}

// Each weak PIN is tried on both ways in, adding staff and changing a PIN, and the message must
// give the reason as well as the refusal.
TEST(AdminCommands, PinsGuessedFirstAreRefusedSayingWhy) {
    Shop shop;
    struct Case {
        const char *pin;
        const char *why;
    };
    for (const Case &c : std::vector<Case>{{"0000", "one digit"},
                                           {"7777", "one digit"},
                                           {"1234", "run up or down"},
                                           {"0123", "run up or down"},
                                           {"6789", "run up or down"},
                                           {"4321", "run up or down"},
                                           {"9876", "run up or down"},
                                           {"3210", "run up or down"},
                                           {"1212", "pair"},
                                           {"9090", "pair"}}) {
        // The same address serves for every PIN. As each attempt is refused, the address stays
        // free and the complaint is about the PIN, not a duplicate.
        const AdminRun added = admin({"staff", "add", "--db", shop.db, "--store", "1", "--name", "Bo", "--email",
                                      "bo@shop.test", "--role", "Cashier"},
                                     std::string(c.pin) + "\n");
        EXPECT_EQ(added.status, 1) << c.pin;
        EXPECT_TRUE(contains(added.err, "too easy to guess") && contains(added.err, c.why))
            << c.pin << ": " << added.err;
        const AdminRun changed = admin({"staff", "pin", "1", "--db", shop.db}, std::string(c.pin) + "\n");
        EXPECT_EQ(changed.status, 1) << c.pin;
        EXPECT_TRUE(contains(changed.err, c.why)) << c.pin << ": " << changed.err;
    }
    EXPECT_FALSE(contains(admin({"staff", "list", "--db", shop.db}).out, "bo@shop.test"));
    {
        // Opened in a block of its own so that the store is closed before the commands below
        // change the same database.
        Store store(shop.db);
        // The crypto library has to be initialised before a digest can be verified.
        ASSERT_TRUE(init_crypto());
        EXPECT_TRUE(verify_pin(store.staff_by_id(1)->pin_hash, "4821")) << "the PIN set before still holds";
    }
    // Close to a pattern is not a pattern.
    for (const char *pin : {"1235", "2580", "1122", "8901", "1221"}) {
        EXPECT_EQ(admin({"staff", "pin", "1", "--db", shop.db}, std::string(pin) + "\n").status, 0) << pin;
    }
}

TEST(AdminCommands, ARevokedTerminalIsUnknownAndItsSessionsEnd) {
    Shop shop;
    const auto server = shop.serve();
    HttpClient client(server->base_url());
    // The order of pairing matters: in a new database this terminal gets ID 1 and the next one ID
    // 2, which is the ID revoked below.
    const std::string kept = pair_terminal(*server, client);
    const std::string stolen = pair_terminal(*server, client);
    const std::string kept_token = sign_in(client, kept, "ada@shop.test", "4821");
    const std::string stolen_token = sign_in(client, stolen, "ada@shop.test", "4821");

    const AdminRun before = admin({"terminals", "list", "--db", shop.db});
    EXPECT_TRUE(contains(before.out, "Terminal 2")) << before.out;
    ASSERT_EQ(admin({"terminals", "revoke", "2", "--db", shop.db}).status, 0);
    // Revoking is not repeatable: a second try ends with status 1, as it does for an ID that was
    // never there.
    EXPECT_EQ(admin({"terminals", "revoke", "2", "--db", shop.db}).status, 1) << "already revoked";

    EXPECT_EQ(client.get("/auth/verify", stolen_token).status, 401u);
    EXPECT_EQ(client.post("/new-sale", sale_body("after-revoke"), stolen_token).status, 401u);
    const HttpResponse activation = client.post("/auth/device-activation", {{"terminal_token", stolen}});
    EXPECT_EQ(activation.json["success"], false);
    // A revoked key is answered like an unknown one, with the status that sends the terminal back
    // to pairing, whereas its session token simply gets 401.
    EXPECT_EQ(activation.json["status"], "pairing");
    EXPECT_EQ(client.get("/auth/verify", kept_token).status, 200u) << "other terminals go on";

    Store store(shop.db);
    const auto terminals = store.terminals_listing();
    // Revoking marks the row with a time and does not delete it, so both terminals are still
    // listed.
    ASSERT_EQ(terminals.size(), 2u);
    EXPECT_FALSE(terminals[0].revoked_at.has_value());
    EXPECT_TRUE(terminals[1].revoked_at.has_value());
}

// A terminal paired with a code for a store sells for that store.
TEST(AdminCommands, ATerminalsSalesCountForItsStore) {
    Shop shop;
    const std::string csv = shop.dir.path("products.csv");
    // The length of -1 tells GLib to measure the text up to its terminating zero. The row fills
    // only code, name, sale_price (1200) and stock (10) and leaves the other six columns empty.
    g_file_set_contents(csv.c_str(),
                        "code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image\n"
                        "P1,Tea,,,,,1200,10,,\n",
                        -1, nullptr);
    ASSERT_EQ(admin({"products", "import", csv, "--db", shop.db}).status, 0);
    const auto server = shop.serve();
    const std::string code = server->call([](Server &s) {
        const std::string issued = issue_pairing_code(s.store(), wall_clock(), 3600);
        // The code is found by the SHA-256 of its normalised form, so the text has to be
        // normalised before hashing, or the store would not be attached to the code just issued.
        // Store 1 is Front.
        s.store().set_pairing_code_store(sha256(*normalise_pairing_code(issued)), 1);
        return issued;
    });
    HttpClient client(server->base_url());
    const HttpResponse paired = client.post("/auth/register-device", {{"code", code}});
    ASSERT_EQ(paired.status, 200u) << paired.body;
    const std::string token = sign_in(client, paired.json["key"], "ada@shop.test", "4821");
    ASSERT_EQ(client.post("/new-sale", sale_body("front-1"), token).status, 201u);

    // Local time, because the report is asked for a calendar day as the shop sees it.
    g_autoptr(GDateTime) now = g_date_time_new_now_local();
    g_autofree char *today = g_date_time_format(now, "%Y-%m-%d");
    const auto sales_of = [&](const char *store) {
        const AdminRun run = admin({"report", "--db", shop.db, "--date", today, "--store", store, "--format", "json"});
        // Parsing with exceptions off, and a default of -1, keep a report without a "sales" count
        // from passing as the 0 expected for store 2.
        return Json::parse(run.out, nullptr, false).value("sales", -1);
    };
    EXPECT_EQ(sales_of("1"), 1);
    EXPECT_EQ(sales_of("2"), 0);
    EXPECT_TRUE(contains(admin({"terminals", "list", "--db", shop.db}).out, "Front"));
    EXPECT_TRUE(contains(admin({"sales", "export", "--db", shop.db}).out, ",Front,Ada Clerk,cash,1200.00,"));
}

// One sale is made before the backup and one after it, so the copy must hold the first alone,
// though the server has the database open throughout.
TEST(AdminCommands, ABackupTakenWhileServingIsACompleteDatabase) {
    TempDir dir;
    const std::string db = dir.path("demo.db");
    const std::string copy = dir.path("copy.db");
    ServerConfig config = RunningServer::test_config();
    config.db_path = db;
    // Without the second argument that Shop passes as false, the server adds its demo records,
    // which supply the staff member who signs in and the products counted below.
    RunningServer server(config);
    HttpClient client(server.base_url());
    const std::string token = sign_in(client, pair_terminal(server, client));
    ASSERT_EQ(client.post("/new-sale", sale_body("before-backup"), token).status, 201u);

    const AdminRun backup = admin({"backup", "--to", copy, "--db", db});
    ASSERT_EQ(backup.status, 0) << backup.err;
    ASSERT_EQ(client.post("/new-sale", sale_body("after-backup"), token).status, 201u);

    // The copy is read with the sqlite3 command-line tool, which must be on the PATH, so the check
    // does not depend on the program's own store code. The argument list has to end in a null
    // pointer.
    const char *argv[] = {"sqlite3", copy.c_str(),
                          "PRAGMA integrity_check; SELECT COUNT(*) FROM products; SELECT transaction_id FROM sales;",
                          nullptr};
    g_autofree char *out = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                             nullptr, &status, nullptr));
    // The status from g_spawn_sync is a raw wait status, not an exit code, so GLib has to
    // interpret it.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    // One line for each statement: "ok" from the integrity check, the 64 products, then the only
    // sale in the copy.
    EXPECT_EQ(std::string(out), "ok\n64\nbefore-backup\n");
    EXPECT_FALSE(g_file_test((copy + "-wal").c_str(), G_FILE_TEST_EXISTS)) << "one file, no log beside it";
}

// The copy holds every PIN digest: only its owner may read it, and a link
// planted where it is written is neither followed nor replaced.
TEST(AdminCommands, ABackupIsPrivateAndFollowsNoLink) {
    Shop shop;
    const std::string victim = shop.dir.path("victim.txt");
    ASSERT_TRUE(g_file_set_contents(victim.c_str(), "keep", -1, nullptr));
    const std::string copy = shop.dir.path("copy.db");
    // The name the previous build wrote to first, planted as a link.
    ASSERT_EQ(symlink(victim.c_str(), (copy + ".partial").c_str()), 0);

    ASSERT_EQ(admin({"backup", "--db", shop.db, "--to", copy}).status, 0);
    // Looks at the entry itself; a plain stat would follow a link and report on its target.
    GStatBuf info{};
    ASSERT_EQ(g_lstat(copy.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    g_autofree char *kept = nullptr;
    ASSERT_TRUE(g_file_get_contents(victim.c_str(), &kept, nullptr, nullptr));
    EXPECT_STREQ(kept, "keep");

    // Here the destination itself is the link. The backup must refuse it, leaving both the link
    // and the file it points to as they were.
    const std::string linked = shop.dir.path("linked.db");
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    const AdminRun refused = admin({"backup", "--db", shop.db, "--to", linked});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "symbolic link")) << refused.err;
    ASSERT_EQ(g_lstat(linked.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    ASSERT_TRUE(g_file_get_contents(victim.c_str(), &kept, nullptr, nullptr));
    EXPECT_STREQ(kept, "keep");

    // Nothing half-written is left beside the copies.
    g_autoptr(GDir) folder = g_dir_open(shop.dir.path("").c_str(), 0, nullptr);
    ASSERT_NE(folder, nullptr);
    // GLib owns the returned name and may overwrite it on the next call, hence the copy into a
    // string. A null pointer ends the listing.
    while (const char *name = g_dir_read_name(folder)) {
        const std::string entry = name;
        // The one .partial entry allowed is the link planted above.
        EXPECT_TRUE(entry.find(".partial") == std::string::npos || entry == "copy.db.partial") << entry;
    }
    g_unlink((copy + ".partial").c_str());
    g_unlink(linked.c_str());
    g_unlink(victim.c_str());
    g_unlink(copy.c_str());
}

// A database from before the time of sale and the store details were kept
// opens, and its sales count as taken when they were received.
TEST(AdminCommands, AnOlderDatabaseOpensWithItsSalesBookedWhenReceived) {
    TempDir dir;
    const std::string db = dir.path("old.db");
    {
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        // Takes over the raw handle and closes it at the end of the block, before Store opens the
        // same file.
        DatabasePtr old(raw);
        // The old layout has no time of sale, keeps amounts as REAL and gives a store no phone,
        // currency or tax rate. The single sale was received at 1000000 with a total of 5.
        ASSERT_EQ(sqlite3_exec(old.get(),
                               "CREATE TABLE stores (id INTEGER PRIMARY KEY, branch_id INTEGER NOT NULL,"
                               " name TEXT NOT NULL, address TEXT NOT NULL DEFAULT '');"
                               "CREATE TABLE sales (id INTEGER PRIMARY KEY, transaction_id TEXT NOT NULL UNIQUE,"
                               " staff_id INTEGER NOT NULL, terminal_id INTEGER NOT NULL, payment_method TEXT NOT NULL,"
                               " subtotal REAL NOT NULL, discount_total REAL NOT NULL, total REAL NOT NULL,"
                               " payload TEXT NOT NULL, received_at INTEGER NOT NULL);"
                               "INSERT INTO stores (branch_id, name, address) VALUES (1, 'Old', '');"
                               "INSERT INTO sales (transaction_id, staff_id, terminal_id, payment_method, subtotal,"
                               " discount_total, total, payload, received_at) VALUES ('old-1', 1, 1, 'cash', 5, 0, 5,"
                               " '{}', 1000000);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // Opening the file is all it takes to bring the old layout up to date; no separate command is
    // run.
    Store store(db);
    // The range reaches one second to either side of 1000000, so the sale is found only if its
    // time of sale was taken from received_at.
    const auto sales = store.sales_between(999999, 1000001);
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].sold_at, 1000000);
    // The old REAL total of 5 becomes 500 whole cents.
    EXPECT_EQ(sales[0].total_cents, 500);
    // The old table stored a missing address as empty text. It must be left out of the record,
    // just like the details that the old table had no columns for.
    EXPECT_EQ(store_record(store.stores().at(0)), Json({{"id", 1}, {"branch_id", 1}, {"name", "Old"}}));
}

}  // namespace
}  // namespace tarvik::backoffice::testing
