// Scripted answers, recorded arrivals and reset, as the browser tests use them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Each test gets a new fixture, and so its own server with no scripts, sales or arrivals left from
// another test. A test queues answers with script() and then sends ordinary requests, which take
// them from the queue when path and method match.
class TestHooks : public ::testing::Test {
protected:
    // Signing in needs a paired terminal, so pairing comes first. Both happen before a test can
    // queue a script, so no script touches them.
    TestHooks() : client(server.base_url()), token(sign_in(client, pair_terminal(server, client))) {}

    // Hands back the hook's own answer, so a test can require 200 for a good script or 422 for a
    // malformed one.
    HttpResponse script(const Json &fault) { return client.send("POST", "/_test/faults", fault.dump()); }

    // Members are initialised in the order they are declared: the client needs the server's
    // address and the token needs both. Reordering them would use an object before it is built.
    RunningServer server;
    HttpClient client;
    std::string token;
};

TEST_F(TestHooks, ScriptedAnswersAreUsedCountTimesThenTheServerAnswers) {
    // Two scripts wait for one path, the first good for two requests and the second, without a
    // count, for one. The five posts below therefore get 503, 503, 409, then the server's own 201
    // and 409. The path matches with or without the /api/v1 prefix.
    ASSERT_EQ(script({{"path", "/api/v1/new-sale"}, {"status", 503}, {"count", 2}}).status, 200u);
    ASSERT_EQ(script({{"path", "/new-sale"}, {"status", 409}, {"body", {{"already_processed", true}}}}).status, 200u);

    EXPECT_EQ(client.post("/new-sale", sale_body("tx-1"), token).status, 503u);
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-1"), token).status, 503u);
    const HttpResponse scripted = client.post("/new-sale", sale_body("tx-1"), token);
    EXPECT_EQ(scripted.status, 409u);
    EXPECT_EQ(scripted.json, Json({{"already_processed", true}})) << "the body is sent exactly as scripted";
    // A 201 here shows that the three scripted answers recorded nothing; otherwise this would be a
    // repeat.
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-1"), token).status, 201u);
    // This 409 is the server's own, for a sale it now holds.
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-1"), token).status, 409u);

    const Json sales = client.send("GET", "/_test/sales").json;
    ASSERT_EQ(sales["data"].size(), 1u);
    EXPECT_EQ(sales["data"][0]["arrivals"], 5) << "every arrival counts, scripted or not";
    EXPECT_EQ(sales["data"][0]["recorded"], true);
}

TEST_F(TestHooks, AScriptForOnePathOrMethodLeavesOthersAlone) {
    // This script waits for a POST, so it stays queued while the GETs below pass it by.
    ASSERT_EQ(script({{"path", "/auth/verify"}, {"method", "POST"}, {"status", 500}}).status, 200u);
    EXPECT_EQ(client.get("/auth/verify", token).status, 200u);
    // raw_body goes out as it stands, so a client can be given a body that does not parse; "body"
    // in the test above takes JSON.
    ASSERT_EQ(script({{"path", "/products/all"}, {"status", 200}, {"raw_body", "not json"}}).status, 200u);
    EXPECT_EQ(client.get("/auth/verify", token).status, 200u);
    const HttpResponse raw = client.get("/products/all");
    EXPECT_EQ(raw.status, 200u);
    EXPECT_EQ(raw.body, "not json");
}

TEST_F(TestHooks, ADelayHoldsTheAnswerAndResetDropsTheConnection) {
    ASSERT_EQ(script({{"path", "/auth/verify"}, {"delay_ms", 400}}).status, 200u);
    // The steady clock cannot jump when the system time is adjusted, so the measured wait is real.
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse delayed = client.get("/auth/verify", token);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(delayed.status, 200u) << "a delay alone still gives the real answer";

    ASSERT_EQ(script({{"path", "/new-sale"}, {"reset", true}}).status, 200u);
    const HttpResponse dropped = client.post("/new-sale", sale_body("tx-reset"), token);
    // Status 0 is how this client reports that no HTTP answer came; the reason is in the error
    // text.
    EXPECT_EQ(dropped.status, 0u);
    EXPECT_FALSE(dropped.error.empty());
    // The server goes on serving, and the dropped sale was not recorded.
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-reset"), token).status, 201u);
}

TEST_F(TestHooks, CyclingAnswersRepeatInOrderUntilReset) {
    // Each pass adds one step to the cycle, so the order of the statuses here is the order of the
    // answers.
    for (const unsigned status : {503u, 419u}) {
        ASSERT_EQ(script({{"path", "/new-sale"}, {"status", status}, {"cycle", true}}).status, 200u);
    }
    std::vector<unsigned> seen;
    // A used step goes to the back of the queue. Five requests over two steps end on 503, which
    // leaves 419 at the front.
    for (int i = 0; i < 5; ++i) {
        seen.push_back(client.post("/new-sale", sale_body("tx-cycle"), token).status);
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{503, 419, 503, 419, 503}));
    // A pass-through step answers normally; clearing the faults keeps the arrivals.
    ASSERT_EQ(script({{"path", "/new-sale"}, {"process", true}, {"cycle", true}}).status, 200u);
    // The pass-through step joined behind 419 and 503, so it is the third request that reaches the
    // server. That one gives 201 because none of the earlier answers recorded tx-cycle.
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-cycle"), token).status, 419u);
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-cycle"), token).status, 503u);
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-cycle"), token).status, 201u);
    // The front of the cycle is 419 again by now, so without this call the next post would get 419
    // instead of 201.
    ASSERT_EQ(client.send("DELETE", "/_test/faults").status, 200u);
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-other"), token).status, 201u);
    // Five arrivals in the loop and three after it. They are counted by transaction id, so
    // tx-other does not add to them.
    EXPECT_EQ(client.send("GET", "/_test/sales").json["arrivals"]["tx-cycle"], 8);
}

// What a terminal must survive: the sale is committed, but the answer it
// hears is an error, nothing, or comes after it gave up waiting.
TEST_F(TestHooks, AProcessedRequestIsRecordedWhateverItsScriptedAnswer) {
    // With "process" the server handles the request first and the script changes only what the
    // client hears. The three scripts serve one request each, in this order, so the posts below
    // must keep it too.
    ASSERT_EQ(script({{"path", "/new-sale"}, {"status", 500}, {"process", true}}).status, 200u);
    ASSERT_EQ(script({{"path", "/new-sale"}, {"reset", true}, {"process", true}}).status, 200u);
    ASSERT_EQ(script({{"path", "/new-sale"}, {"delay_ms", 300}, {"process", true}}).status, 200u);

    EXPECT_EQ(client.post("/new-sale", sale_body("tx-500"), token).status, 500u);
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-lost"), token).status, 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-late"), token).status, 201u) << "the real answer, late";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // Sending each sale again is the proof: 409 with already_processed can only come from a sale
    // that was stored the first time.
    for (const char *id : {"tx-500", "tx-lost", "tx-late"}) {
        const HttpResponse again = client.post("/new-sale", sale_body(id), token);
        EXPECT_EQ(again.status, 409u) << id;
        // The default of false makes a missing key fail the comparison instead of throwing.
        EXPECT_EQ(again.json.value("already_processed", false), true) << id;
    }
    const Json sales = client.send("GET", "/_test/sales").json;
    ASSERT_EQ(sales["data"].size(), 3u);
    for (const Json &sale : sales["data"]) {
        EXPECT_EQ(sale["recorded"], true) << sale.dump();
        // The first post and the repeat, for each of the three sales.
        EXPECT_EQ(sale["arrivals"], 2) << sale.dump();
    }
}

// Sign-in checks its PIN on a worker also under a script: the real answer
// comes late, while other requests are answered meanwhile.
TEST_F(TestHooks, AScriptedSignInStillChecksItsPinOffTheLoop) {
    // A count of 2 covers both sign-ins below. The fixture's own token was obtained earlier and is
    // not affected.
    ASSERT_EQ(script({{"path", "/auth/login"}, {"delay_ms", 400}, {"process", true}, {"count", 2}}).status, 200u);
    const std::string terminal = pair_terminal(server, client);
    // Each thread writes one of these, and they are read only after both joins, so no lock is
    // needed.
    HttpResponse right;
    HttpResponse wrong;
    std::thread slow([&] {
        // Each thread has a client of its own, leaving the fixture's client free for the request
        // that is timed meanwhile.
        HttpClient own(server.base_url());
        right = own.post("/auth/login",
                         {{"email", "amara@example.com"}, {"password", "1234"}, {"terminal_token", terminal}});
    });
    std::thread slower([&] {
        HttpClient own(server.base_url());
        wrong = own.post("/auth/login",
                         {{"email", "kemi@example.com"}, {"password", "9999"}, {"terminal_token", terminal}});
    });
    // Gives both sign-ins time to reach the server, so the next request really arrives while they
    // are pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.get("/auth/verify", token).status, 200u);
    // The timing starts about 100 ms into the 400 ms delay. A request held until the delay ended
    // would need about 300 ms, hence the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "not held up";
    slow.join();
    slower.join();
    EXPECT_EQ(right.status, 200u) << right.body;
    EXPECT_TRUE(right.json["data"]["token"].is_string()) << right.body;
    // The wrong PIN is still refused, so the script delays the check and does not replace it.
    EXPECT_EQ(wrong.status, 422u) << wrong.body;
}

TEST_F(TestHooks, MalformedScriptsAreRefused) {
    // In order: no path, a path with nothing to do, a status outside the HTTP range, a count of
    // zero, a negative delay, and a cycle that is not a boolean.
    for (const Json &fault :
         {Json{{"status", 500}}, Json{{"path", "/x"}}, Json{{"path", "/x"}, {"status", 42}},
          Json{{"path", "/x"}, {"status", 500}, {"count", 0}}, Json{{"path", "/x"}, {"delay_ms", -1}},
          Json{{"path", "/x"}, {"status", 500}, {"cycle", "yes"}}}) {
        const HttpResponse answer = script(fault);
        EXPECT_EQ(answer.status, 422u) << fault.dump();
        EXPECT_FALSE(answer.json.value("message", "").empty());
    }
}

TEST_F(TestHooks, ResetClearsScriptsSalesArrivalsAndStock) {
    // Fetches the catalogue on each call, so the stock can be compared before the sale, after it
    // and after the reset.
    const auto stock_of_first = [&] { return client.get("/products/all").json["data"][0]["available_stock"]; };
    const Json seeded = stock_of_first();
    ASSERT_EQ(client.post("/new-sale", sale_body("tx-old", 1, 5), token).status, 201u);
    // Without a real change in stock, finding the seeded amount after the reset would prove
    // nothing.
    ASSERT_NE(stock_of_first(), seeded);
    // Left unused on purpose: if the reset kept it, the last post would get 500.
    ASSERT_EQ(script({{"path", "/new-sale"}, {"status", 500}}).status, 200u);
    ASSERT_EQ(client.send("POST", "/_test/reset", "{}").status, 200u);
    EXPECT_EQ(client.send("GET", "/_test/sales").json["data"].size(), 0u);
    EXPECT_EQ(stock_of_first(), seeded);
    // A kept sale would give 409 here. The token from before the reset is still accepted, so
    // sign-ins outlive it.
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-old"), token).status, 201u) << "no script, no old sale";
}

}  // namespace
}  // namespace tarvik::backoffice::testing
