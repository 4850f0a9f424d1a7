// Several back-office processes on one database, as a chain runs them: a
// terminal may reach any of them, and whatever must hold across them lives in
// the database. Runs on the engine of the pass (an SQLite file shared by both
// servers, or a PostgreSQL schema).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <latch>
#include <thread>

#include "harness.hpp"
#include "owner_accounts.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Two servers run in this process, each on its own thread, over one database, and the tests act
// through one and check through the other. Sales, pairing, sign-ins, PIN lockout and account
// changes must hold on both at once, which works only if the deciding state is in the database and
// not in a server's memory. The racing tests use one thread per node and a latch, so both requests
// start together, and read the results after joining.
Json login_body(const std::string &key, const std::string &email, const std::string &pin) {
    return {{"email", email},
            {"password", pin},
            {"terminal_token", key},
            {"abilities", {"pos:access", "pos:transactions", "pos:offline-sync"}}};
}

class TwoNodes : public ::testing::Test {
protected:
    // Only the first server seeds the demo shop; the second opens the same database and finds it
    // filled.
    TwoNodes()
        : db(test_database(dir, "shop.db")),
          first(config(db), true),
          second(config(db), false),
          client_first(first.base_url()),
          client_second(second.base_url()) {}

    static ServerConfig config(const std::string &db) {
        ServerConfig c = RunningServer::test_config();
        c.db_path = db;
        return c;
    }

    // The order of these members matters: the directory must exist before the database is named,
    // and that before the servers open it. Destruction runs in reverse, so clients and servers are
    // gone before the directory is removed.
    TempDir dir;
    std::string db;
    RunningServer first;
    RunningServer second;
    HttpClient client_first;
    HttpClient client_second;
};

TEST_F(TwoNodes, TheSameSalePostedToBothAtOnceIsOneRowEachTime) {
    const std::string token = sign_in(client_first, pair_terminal(first, client_first));
    constexpr int kRounds = 100;
    int created = 0;
    int repeated = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Both nodes get the same transaction id, new in each round, which is what marks the
        // second post as a repeat. Products cycle 1, 2, 3.
        const Json sale = sale_body("tx-" + std::to_string(round), 1 + round % 3, 1);
        std::latch start(2);
        guint statuses[2] = {0, 0};
        bool already[2] = {false, false};
        const auto post = [&](int node) {
            // Each thread has its own client, built before the latch so that its setup does not
            // stagger the two posts.
            HttpClient client(node == 0 ? first.base_url() : second.base_url());
            start.arrive_and_wait();
            const HttpResponse answer = client.post("/new-sale", sale, token);
            statuses[node] = answer.status;
            already[node] = answer.json.value("already_processed", false);
        };
        std::thread a(post, 0);
        std::thread b(post, 1);
        a.join();
        b.join();
        for (int node = 0; node < 2; ++node) {
            if (statuses[node] == 201u) {
                // A 409 counts as a repeat only with the already_processed flag; a conflict for
                // another reason is reported as a failure.
                ++created;
            } else if (statuses[node] == 409u && already[node]) {
                ++repeated;
            } else {
                ADD_FAILURE() << "round " << round << " node " << node << " answered " << statuses[node];
            }
        }
    }
    EXPECT_EQ(created, kRounds);
    EXPECT_EQ(repeated, kRounds);
    // The store is read inside call, on the thread of the server that owns it.
    const auto sales = second.call([](Server &s) { return s.store().sales_between(0, INT64_MAX); });
    EXPECT_EQ(sales.size(), static_cast<size_t>(kRounds));

    // The stock each node lists is the database's, whichever node sold.
    const auto stock = [](HttpClient &client) {
        const HttpResponse catalogue = client.get("/products/all");
        return catalogue.json["data"][0]["available_stock"];
    };
    EXPECT_EQ(stock(client_first), stock(client_second));
    // Rounding up counts round 0: (100 + 2) / 3 = 34 sales of product 1, so a starting stock of 48
    // must end at 14.
    const int product_one_sales = (kRounds + 2) / 3;  // the rounds 0, 3, 6, ...
    EXPECT_EQ(stock(client_second), 48 - product_one_sales) << "each sale's stock taken once";
}

TEST_F(TwoNodes, ACodePairedOnOneCannotPairOnTheOther) {
    const std::string code = first.pairing_code();
    const Json body = {{"code", {{"raw", code}}}, {"finger_print", "fp"}, {"client", "tarvik-pos"}, {"runtime", "t"}};
    EXPECT_EQ(client_first.post("/auth/register-device", body).status, 200u);
    const HttpResponse again = client_second.post("/auth/register-device", body);
    EXPECT_EQ(again.status, 422u) << again.body;
}

TEST_F(TwoNodes, ASignInEndedOrATerminalRevokedOnOneIsRefusedOnTheOther) {
    const std::string key = pair_terminal(first, client_first);
    const std::string token = sign_in(client_first, key);
    // A second session on the same terminal, to show below that ending one session leaves the
    // other alone.
    const std::string other_token = sign_in(client_first, key, "tunde@example.com", "2580");
    EXPECT_EQ(client_second.get("/auth/verify", token).status, 200u) << "a session is good on every node";

    const Json devices = client_first.get("/devices", token).json["data"];
    ASSERT_EQ(devices.size(), 1u);
    const std::string id = std::to_string(devices[0]["id"].get<std::int64_t>());
    ASSERT_EQ(client_first
                  .send("DELETE", "/api/v1/devices/" + id, std::nullopt,
                        {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}})
                  .status,
              200u);
    EXPECT_EQ(client_second.get("/auth/verify", token).status, 401u);

    // Must come before the revocation: it proves the token was still good, so the 401 afterwards
    // is due to the revocation.
    EXPECT_EQ(client_second.get("/auth/verify", other_token).status, 200u);
    ASSERT_EQ(client_first.send("POST", "/_test/revoke-terminals", std::string("{}")).status, 200u);
    EXPECT_EQ(client_second.get("/auth/verify", other_token).status, 401u);
    EXPECT_EQ(client_second.post("/new-sale", sale_body("after-revoke"), other_token).status, 401u);
}

TEST_F(TwoNodes, WrongPinsSpreadOverBothLockTheMember) {
    const std::string key = pair_terminal(first, client_first);
    // Tries alternate, two per node, and the fifth goes to the second node. Counted per node, that
    // would be only its third, so the 429 shows a shared count. The correct PIN is then refused on
    // both.
    for (int i = 0; i < 4; ++i) {
        HttpClient &client = i % 2 == 0 ? client_first : client_second;
        ASSERT_EQ(client.post("/auth/login", login_body(key, "tunde@example.com", "0000")).status, 422u) << i;
    }
    EXPECT_EQ(client_second.post("/auth/login", login_body(key, "tunde@example.com", "0000")).status, 429u);
    EXPECT_EQ(client_first.post("/auth/login", login_body(key, "tunde@example.com", "2580")).status, 429u);
    EXPECT_EQ(client_second.post("/auth/login", login_body(key, "tunde@example.com", "2580")).status, 429u);
}

// Two owners who disable each other at the same moment, on two nodes: one
// of them stays, so the shop can still manage its accounts.
TEST_F(TwoNodes, TwoOwnersDisablingEachOtherAtOnceLeaveOne) {
    std::int64_t survivor = add_owner_account(first, "owner-0@example.com");
    for (int round = 1; round <= 20; ++round) {
        const std::int64_t newcomer = add_owner_account(first, "owner-" + std::to_string(round) + "@example.com");
        std::latch start(2);
        bool refused[2] = {false, false};
        const auto disable = [&](int node, std::int64_t id) {
            RunningServer &server = node == 0 ? first : second;
            // call blocks until the work is done, and the work waits on the latch for the other
            // node. The two calls therefore need separate threads; made one after the other, the
            // first would never return.
            refused[node] = server.call([&](Server &s) {
                start.arrive_and_wait();
                return disable_account(s.store(), id, wall_clock()).has_value();
            });
        };
        std::thread a(disable, 0, survivor);
        std::thread b(disable, 1, newcomer);
        a.join();
        b.join();
        // Both succeeding would leave no active owner, and both refused would leave two. The test
        // stops here because the next round builds on a single survivor.
        ASSERT_NE(refused[0], refused[1]) << "round " << round << ": exactly one of the two is refused";
        const auto users = second.call([](Server &s) { return s.store().users(); });
        ASSERT_EQ(std::count_if(users.begin(), users.end(), [](const UserRow &u) { return !u.disabled; }), 1)
            << "round " << round;
        // Node 0 tried to disable the survivor, so its refusal means the survivor stays; otherwise
        // the newcomer carries on into the next round.
        survivor = refused[0] ? survivor : newcomer;
    }
}

}  // namespace
}  // namespace tarvik::backoffice::testing
