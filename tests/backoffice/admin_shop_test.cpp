// The owner page's shop under /admin/api: the same figures, rules and
// records as the command line, and what they do to the terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "csv.hpp"
#include "harness.hpp"
#include "sale_chain.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Local noon `days_ago` days before today, as Unix time and as the date.
std::pair<std::int64_t, std::string> local_noon(int days_ago) {
    // add_days steps by calendar days, so the result is the wanted date even when a day between
    // has 23 or 25 hours. Subtracting 86400 s per day could drift by an hour.
    g_autoptr(GDateTime) now = g_date_time_new_now_local();
    g_autoptr(GDateTime) day = g_date_time_add_days(now, -days_ago);
    // Twelve o'clock lets the tests move a sale by several hours, such as three back or six on,
    // without changing its date.
    g_autoptr(GDateTime) noon = g_date_time_new_local(g_date_time_get_year(day), g_date_time_get_month(day),
                                                      g_date_time_get_day_of_month(day), 12, 0, 0);
    g_autofree char *date = g_date_time_format(noon, "%Y-%m-%d");
    return {g_date_time_to_unix(noon), date};
}

// The dashboard's hourly list is indexed by local hour, 0 to 23, so this gives the entry in which
// a sale at `seconds` is expected.
int hour_of(std::int64_t seconds) {
    g_autoptr(GDateTime) local = g_date_time_new_from_unix_local(seconds);
    return g_date_time_get_hour(local);
}

// The offset is part of the text on purpose: a time of sale without one is not accepted as sent,
// and the sale would land on today instead of the wanted day.
std::string iso(std::int64_t seconds) {
    g_autoptr(GDateTime) local = g_date_time_new_from_unix_local(seconds);
    g_autofree char *text = g_date_time_format(local, "%Y-%m-%dT%H:%M:%S%:z");
    return text;
}

// Numbered sales as a terminal sends them: each chained to the one before.
class ReceiptChain {
public:
    // Takes the finished body by value, numbers it and links it to the sale before. The number
    // goes in before chain_link sees the body, and the new link is kept for the next call. A
    // caller that drops the result leaves a gap which later sales still count past.
    Json next(Json body, std::int64_t sequence) {
        body["sequence"] = sequence;
        body["chain"] = *chain_link(previous_, body);
        previous_ = body["chain"];
        return body;
    }

private:
    // One chain belongs to one terminal; two terminals that both number from 1 need an object
    // each.
    std::string previous_{kChainStart};
};

// A shop on a file (or a PostgreSQL schema) with an owner signed in and a
// terminal paired, the demo's store manager (Amara) and a cashier (Tunde)
// signed in on it.
class OwnerShop : public ::testing::Test {
protected:
    // Each step of the list uses the ones before it: the configuration needs the folder, the
    // sign-ins need the running server, and both staff sign in on the same paired terminal. C++
    // initialises members in the order they are declared, not in the order written here, so the
    // declarations below must keep this order.
    OwnerShop()
        : config(with_database(dir)),
          server(config),
          client(server.base_url()),
          owner(owner_sign_in(server, client)),
          terminal_key(pair_terminal(server, client)),
          amara(sign_in(client, terminal_key)),
          tunde(sign_in(client, terminal_key, "tunde@example.com", "2580")) {}

    // Static, because it runs while the object is still being built and may use only the folder it
    // is given.
    static ServerConfig with_database(const TempDir &dir) {
        ServerConfig config = RunningServer::test_config();
        config.db_path = test_database(dir, "shop.db");
        config.scratch_dir = dir.path("scratch");
        // The scratch folder lies apart from the database file, so the backup test can check that
        // it is empty afterwards.
        g_mkdir_with_parents(config.scratch_dir.c_str(), 0700);
        return config;
    }

    // Sends a request with the owner's session, which admin_request takes from `owner`. Requests
    // that should lack the session or its CSRF token have to go through `client` or admin_request
    // instead.
    HttpResponse api(const char *method, const std::string &route, const std::optional<Json> &body = std::nullopt) {
        return admin_request(client, method, route, owner, body);
    }

    // The quantity goes into sale_body, so the totals follow it: two units of product 1 come to
    // 2400. The method and the time are set on top.
    Json sale(const std::string &id, const std::string &method, std::int64_t sold_at, int quantity = 1,
              std::int64_t product = 1) {
        Json body = sale_body(id, product, quantity);
        body["payment_method"] = method;
        body["sold_at"] = iso(sold_at);
        return body;
    }

    // ASSERT leaves only this helper, not the test that called it; the test is marked as failed
    // but carries on.
    void post(const Json &body, const std::string &token) {
        ASSERT_EQ(client.post("/new-sale", body, token).status, 201u) << body.dump();
    }

    // Tries a sign-in on the fixture's terminal and returns just the status: 200 when it works,
    // 422 for a wrong PIN, 429 while locked and 403 once the terminal is revoked. Wrong attempts
    // count towards the lock, so the number of calls matters.
    guint login_status(const std::string &email, const std::string &pin) {
        return client
            .post(
                "/auth/login",
                {{"email", email}, {"password", pin}, {"terminal_token", terminal_key}, {"abilities", {"pos:access"}}})
            .status;
    }

    // A terminal paired with a code the owner's page issued for `store`.
    std::string pair_for_store(std::int64_t store) {
        const HttpResponse issued = api("POST", "/terminals/pairing", Json{{"store", store}});
        // EXPECT is used because ASSERT can't be used in a function that returns a value. If a
        // step fails, value() falls back to an empty string and the next request fails in turn.
        EXPECT_EQ(issued.status, 201u) << issued.body;
        const std::string code = issued.json.value("code", "");
        // Trades the code for the terminal's key, as a terminal does. The key is what sign_in
        // needs; the terminal's sales are then booked for `store`.
        const HttpResponse registered = client.post(
            "/auth/register-device", {{"code", {{"raw", code}, {"productUuid", "#" + code}, {"labelUuid", nullptr}}},
                                      {"is_safe", false},
                                      {"finger_print", "store-" + std::to_string(store)},
                                      {"client", "tarvik-pos"},
                                      {"runtime", "browser"}});
        EXPECT_EQ(registered.status, 200u) << registered.body;
        return registered.json.value("key", "");
    }

    // Looks the id up through the staff list, so tests need not rely on fixed numbers. It returns
    // 0 if no member has the address.
    std::int64_t staff_id(const std::string &email) {
        const HttpResponse staff = api("GET", "/staff");
        for (const Json &item : staff.json["items"]) {
            if (item["email"] == email) {
                return item["id"].get<std::int64_t>();
            }
        }
        return std::int64_t{0};
    }

    // Runs an admin command on the database the server is using at that moment, so route and
    // command line can be compared on the same records.
    AdminRun command(std::vector<std::string> args) {
        args.push_back("--db");
        args.push_back(config.db_path);
        return admin(args);
    }

    // Declared first and so destroyed last: the server is gone before its folder is removed.
    TempDir dir;
    ServerConfig config;
    RunningServer server;
    HttpClient client;
    OwnerSession owner;
    std::string terminal_key;
    std::string amara;
    std::string tunde;
};

TEST_F(OwnerShop, EveryShopRouteWantsTheOwnersSession) {
    // The list is kept by hand, so a new shop route is covered only when it is added here. It
    // mixes reading and writing routes.
    for (const auto &[method, route] : std::vector<std::pair<const char *, std::string>>{
             {"GET", "/dashboard"},
             {"GET", "/stores"},
             {"PUT", "/stores/1"},
             {"GET", "/branches"},
             {"POST", "/branches"},
             {"PUT", "/branches/1"},
             {"GET", "/staff"},
             {"POST", "/staff/1/pin"},
             {"GET", "/terminals"},
             {"POST", "/terminals/pairing"},
             {"DELETE", "/terminals/1"},
             {"GET", "/sales"},
             {"GET", "/sales/x"},
             {"GET", "/sales.csv"},
             {"GET", "/report"},
             {"GET", "/shifts"},
             {"GET", "/verify"},
             {"GET", "/backup"},
         }) {
        // Sent through `client` directly, since api() would add the owner's session. /sales/x gets
        // 401 and not 404, so a caller without a session doesn't learn whether a sale exists.
        EXPECT_EQ(
            client.send(method, "/admin/api" + route, std::string("{}"), {{"Content-Type", "application/json"}}).status,
            401u)
            << method << " " << route;
        // A terminal's bearer token opens nothing here either.
        EXPECT_EQ(
            client.send(method, "/admin/api" + route, std::string("{}"), {{"Authorization", "Bearer " + amara}}).status,
            401u)
            << method << " " << route;
    }
}

// Puts three sales and a refund on yesterday, one sale on the day before and one a week earlier.
// The command's report serves as the reference for the day, and the fixed numbers below guard
// against both being wrong in the same way.
TEST_F(OwnerShop, DashboardCountsTheDayAsTheReportDoesWithItsHoursDaysAndWeekBefore) {
    const auto [noon, date] = local_noon(1);
    // Eight days ago is seven days before yesterday, the day the dashboard compares with.
    const auto [week_before, compare_date] = local_noon(8);
    // The three sales of the day come from a terminal of store 2, while the refund and the older
    // sales come from the fixture's terminal. The store filter is checked with this split later
    // on.
    const std::string at_store_two = sign_in(client, pair_for_store(2));
    post(sale("d-1", "cash", noon - 3 * 3600, 2), at_store_two);  // two units
    post(sale("d-2", "card", noon + 60), at_store_two);
    post(sale("d-3", "qr", noon + 5 * 3600, 1, 2), at_store_two);  // another product
    // Gives back one of the two units of d-1. It is posted by Tunde on another terminal than the
    // sale, with Amara's id as approval.
    Json refund = sale("d-r", "cash", noon + 6 * 3600);
    refund["is_refund"] = true;
    refund["refund_of"] = "d-1";
    refund["approved_by"] = 1;  // Amara may give refunds
    post(refund, tunde);
    post(sale("w-1", "card", week_before), amara);
    // 86400 s before noon falls on the day before, so it must show in the daily list but not in
    // the day's figures.
    post(sale("other-day", "cash", noon - 86400), amara);

    const HttpResponse answer = api("GET", "/dashboard?date=" + date);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json &board = answer.json;
    const AdminRun report = command({"report", "--format", "json", "--date", date});
    ASSERT_EQ(report.status, 0) << report.err;
    const Json figures = Json::parse(report.out);

    EXPECT_EQ(board["date"], date);
    EXPECT_EQ(board["compare_date"], compare_date);
    const Json &today = board["today"];
    for (const char *key : {"sales", "items", "total", "refunds", "refund_count"}) {
        EXPECT_EQ(today[key], figures[key]) << key;
    }
    // Goes through the methods the report lists and looks each one up on the dashboard. The exact
    // set of methods is checked further down.
    for (const auto &[method, amount] : figures["by_payment"].items()) {
        EXPECT_EQ(today["by_payment"][method], amount) << method;
    }
    EXPECT_EQ(today["sales"], 3);
    // The refund does not lower the total or the number of sales: 2400 + 1200 + 1200 = 4800, and
    // 4800 / 3 sales gives the average of 1600.
    EXPECT_EQ(today["total"], 4800);
    EXPECT_EQ(today["average"], 1600);
    EXPECT_EQ(today["refunds"], 1200);
    // By payment the refund is taken off its method: cash is 2400 - 1200 = 1200.
    EXPECT_EQ(today["by_payment"], Json({{"cash", 1200}, {"card", 1200}, {"qr", 1200}}));
    EXPECT_EQ(board["week_before"]["sales"], 1);
    EXPECT_EQ(board["week_before"]["by_payment"]["card"], 1200);

    // There is an entry for every hour, with zeros where nothing was sold, so an hour can be used
    // as an index. The sums over all 24 must give the report's sales and total again.
    ASSERT_EQ(board["hourly"].size(), 24u);
    std::int64_t hourly_sales = 0;
    double hourly_total = 0;
    for (const Json &hour : board["hourly"]) {
        hourly_sales += hour["sales"].get<std::int64_t>();
        hourly_total += hour["total"].get<double>();
    }
    EXPECT_EQ(hourly_sales, figures["sales"]);
    EXPECT_EQ(hourly_total, figures["total"].get<double>());
    EXPECT_EQ(board["hourly"][hour_of(noon - 3 * 3600)]["total"], 2400);
    EXPECT_EQ(board["hourly"][hour_of(noon + 60)]["sales"], 1);
    EXPECT_EQ(board["hourly"][hour_of(noon + 5 * 3600)]["sales"], 1);

    const Json &daily = board["daily"];
    // Thirty days ending with the chosen one: index 29 is the day itself, 28 the day before and 29
    // - 7 = 22 the same weekday a week earlier.
    ASSERT_EQ(daily.size(), 30u);
    EXPECT_EQ(daily.back(), Json({{"date", date}, {"sales", 3}, {"total", 4800}}));
    EXPECT_EQ(daily[28]["sales"], 1);  // the day before
    EXPECT_EQ(daily[22], Json({{"date", compare_date}, {"sales", 1}, {"total", 1200}}));

    const Json &top = board["top_products"];
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]["product_id"], 1);
    // Two units from d-1 and one from d-2 make 3, and 3 * 1200 = 3600. The unit given back is not
    // taken off here.
    EXPECT_EQ(top[0]["quantity"], 3);
    EXPECT_EQ(top[0]["total"], 3600);
    EXPECT_EQ(top[1]["product_id"], 2);
    EXPECT_FALSE(top[0]["code"].get<std::string>().empty());

    // One store: the sales of the terminal paired for it.
    const HttpResponse own = api("GET", "/dashboard?date=" + date + "&store=2");
    ASSERT_EQ(own.status, 200u) << own.body;
    EXPECT_EQ(own.json["today"]["sales"], 3);
    EXPECT_EQ(own.json["hourly"][hour_of(noon + 60)]["sales"], 1);
    // The sale a week earlier was made on the fixture's terminal, so it does not count for store
    // 2.
    EXPECT_EQ(own.json["week_before"]["sales"], 0);
    EXPECT_EQ(own.json["terminals"].size(), 1u);
    const HttpResponse other = api("GET", "/dashboard?date=" + date + "&store=3");
    // A store that exists but sold nothing gives zeros and an empty list, not an error; an unknown
    // store is refused below.
    EXPECT_EQ(other.json["today"]["sales"], 0);
    EXPECT_EQ(other.json["daily"].back()["sales"], 0);
    EXPECT_EQ(other.json["top_products"], Json::array());

    // An impossible month, a word for a date, an unknown store and a store that is no number are
    // all refused with 400 and not replaced by a default.
    for (const char *query : {"?date=2026-13-01", "?date=yesterday", "?store=999", "?store=x"}) {
        EXPECT_EQ(api("GET", std::string("/dashboard") + query).status, 400u) << query;
    }
}

// Numbers 1 to 4 are made but only 1 and 4 are posted, so 2 and 3 are missing. The stock limits
// and the age of a terminal are set in the database, since waiting an hour is not practical.
TEST_F(OwnerShop, DashboardShowsStaleTerminalsLowStockAndTheReceiptsVerifyMisses) {
    ReceiptChain chain;
    const Json first = chain.next(sale_body("n-1"), 1);
    chain.next(sale_body("n-2"), 2);
    chain.next(sale_body("n-3"), 3);
    const Json fourth = chain.next(sale_body("n-4"), 4);
    post(first, amara);
    post(fourth, amara);
    const std::string quiet_key = pair_terminal(server, client);
    server.call([&](Server &s) {
        // Paired an hour ago and not heard from since; product 2 watched.
        s.store().exec(
            "UPDATE terminals SET created_at = created_at - 3600 WHERE id = (SELECT MAX(id) FROM terminals)");
        // Stock is held in thousandths, so 5000 stands for 5.0. Product 2 gets a limit equal to
        // its stock and must be listed, as reaching the limit is enough. Product 3 gets a limit
        // one below its stock and must not be.
        s.store().exec("UPDATE products SET low_stock = available_stock_milli / 1000.0 WHERE id = 2");
        s.store().exec("UPDATE products SET low_stock = available_stock_milli / 1000.0 - 1 WHERE id = 3");
        return 0;
    });

    const HttpResponse answer = api("GET", "/dashboard");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json &terminals = answer.json["terminals"];
    ASSERT_EQ(terminals.size(), 2u) << answer.body;
    // The first terminal has just posted sales. The second is the one whose pairing was moved back
    // by an hour.
    EXPECT_FALSE(terminals[0]["stale"]);
    EXPECT_TRUE(terminals[1]["stale"]);

    const Json &low = answer.json["low_stock"];
    ASSERT_EQ(low.size(), 1u) << answer.body;
    EXPECT_EQ(low[0]["product_id"], 2);
    EXPECT_EQ(low[0]["stock"], low[0]["low_stock"]);
    // A product taken off sale is nothing to reorder.
    ASSERT_EQ(api("POST", "/products/2/disable").status, 204u);
    EXPECT_EQ(api("GET", "/dashboard").json["low_stock"], Json::array());

    const AdminRun verify = command({"verify", "--format", "json"});
    const Json checked = Json::parse(verify.out);
    // Two terminals are paired, but verify lists just the one that has sent numbered sales.
    ASSERT_EQ(checked.size(), 1u);
    const Json &missing = answer.json["missing_receipts"];
    ASSERT_EQ(missing.size(), 1u) << answer.body;
    EXPECT_EQ(missing[0]["count"], checked[0]["missing_count"]);
    // The dashboard names the missing numbers one by one, while verify gives ranges; here [2, 3]
    // are two single numbers.
    EXPECT_EQ(missing[0]["missing"], Json({2, 3}));
    EXPECT_EQ(missing[0]["terminal"], checked[0]["terminal"]);
    // The route returns the same JSON as the command, terminal for terminal.
    EXPECT_EQ(api("GET", "/verify").json, checked);

    // A revoked terminal is off the dashboard.
    ASSERT_EQ(api("DELETE", "/terminals/" + std::to_string(terminals[1]["id"].get<std::int64_t>())).status, 204u);
    EXPECT_EQ(api("GET", "/dashboard").json["terminals"].size(), 1u);
    static_cast<void>(quiet_key);
}

// The dashboard keeps its missing receipts as the sales arrive, in any
// order: late ones fill their gaps, repeats change nothing, and the count and
// the numbers shown stay verify's (which reads every sale) after each post.
TEST_F(OwnerShop, DashboardMissesTheReceiptsVerifyMissesInWhateverOrderTheyArrive) {
    const std::string second = sign_in(client, pair_terminal(server, client), "tunde@example.com", "2580");
    ReceiptChain first_chain;
    ReceiptChain second_chain;
    // The empty entry at index 0 makes body n sit at index n, in step with its receipt number.
    std::vector<Json> first_bodies{Json()};  // by number
    std::vector<Json> second_bodies{Json()};
    // The whole chain is made in order first, because each link depends on the sale before it.
    // Only afterwards are bodies picked out and posted in another order.
    for (int n = 1; n <= 150; ++n) {
        first_bodies.push_back(first_chain.next(sale_body("g1-" + std::to_string(n)), n));
        second_bodies.push_back(second_chain.next(sale_body("g2-" + std::to_string(n)), n));
    }
    // A different sale under number 3, with the link of the real one copied. It must neither open
    // nor fill a gap.
    Json repeat = sale_body("g1-again");
    repeat["sequence"] = 3;
    repeat["chain"] = first_bodies[3]["chain"];

    // Builds what the dashboard should show out of verify's answer, then compares the two for all
    // terminals at once. It runs after each post, so the first arrival that goes wrong is named by
    // `when`.
    const auto compare = [&](const std::string &when) {
        const Json checked = Json::parse(command({"verify", "--format", "json"}).out);
        std::map<std::int64_t, std::pair<std::int64_t, Json>> expected;  // terminal: count, first 100 numbers
        std::int64_t total = 0;
        for (const Json &terminal : checked) {
            // The dashboard lists only terminals that miss something, so complete ones are left
            // out of the expected map.
            if (terminal["missing_count"] == 0) {
                continue;
            }
            Json numbers = Json::array();
            for (const Json &range : terminal["missing"]) {
                // Spells out the ranges up to 100 numbers, while the count stays whole: a gap from
                // 1 to 149 gives a count of 149 with the numbers 1 to 100.
                for (std::int64_t n = range[0]; n <= range[1] && numbers.size() < 100; ++n) {
                    numbers.push_back(n);
                }
            }
            expected[terminal["terminal_id"]] = {terminal["missing_count"], numbers};
            total += terminal["missing_count"].get<std::int64_t>();
        }
        std::map<std::int64_t, std::pair<std::int64_t, Json>> shown;
        const HttpResponse board = api("GET", "/dashboard");
        ASSERT_EQ(board.status, 200u) << board.body;
        for (const Json &terminal : board.json["missing_receipts"]) {
            shown[terminal["terminal_id"]] = {terminal["count"], terminal["missing"]};
        }
        EXPECT_EQ(shown, expected) << when << " " << board.json["missing_receipts"].dump();
        // The report gives one figure for the shop, the sum over its terminals, and it has to
        // follow each post as well.
        EXPECT_EQ(api("GET", "/report?date=" + local_noon(0).second).json["missing_receipts"], total) << when;
    };

    // For the first terminal the missing numbers run: none after 1, then 2-4 after 5, 2 and 4
    // after 3, 6-8 as well after 9, the same after the repeat, 4 and 6-8 after 2, and 6-8 after 4.
    // The second terminal misses 1-149 after its 150, then 1 and 3-149, then 3-149. Those counts
    // of 149, 148 and 147 all exceed the 100 numbers listed.
    const std::vector<std::tuple<const std::string *, Json, const char *>> arrivals{
        {&amara, first_bodies[1], "the first"},
        {&amara, first_bodies[5], "a gap opens"},
        {&amara, first_bodies[3], "a late one splits it"},
        {&amara, first_bodies[9], "another gap"},
        {&amara, repeat, "a repeat changes nothing"},
        {&amara, first_bodies[2], "the run's first filled"},
        {&amara, first_bodies[4], "the run's last, and the gap is gone"},
        {&second, second_bodies[150], "a terminal whose first sale is its 150th"},
        {&second, second_bodies[2], "more than the dashboard lists"},
        {&second, second_bodies[1], "its first, late"},
    };
    for (const auto &[token, body, when] : arrivals) {
        post(body, *token);
        compare(when);
    }
    // The same sale again is not booked twice.
    EXPECT_EQ(client.post("/new-sale", first_bodies[9], amara).json.value("already_processed", false), true);
    // The answer said already_processed, so the gaps must be as they were before.
    compare("sent twice");

    // What the migration makes from sales already held is the same.
    server.call([](Server &s) {
        // Works the gaps out anew from the stored sales. Any difference from those kept up during
        // the posts shows up in the compare that follows.
        s.store().rebuild_receipt_gaps();
        return 0;
    });
    compare("made again from the sales");

    // Another writer of sales, with several rows in one statement.
    server.call([](Server &s) {
        // Copies sale g1-1 three times under the numbers 20, 12 and 7, with a suffix that keeps
        // the ids apart. The rows go straight into the table and not through /new-sale, and 20
        // comes before the lower ones. From 6-8 the missing numbers become 6, 8, 10, 11 and 13-19,
        // eleven in all.
        s.store().exec(
            "INSERT INTO sales (terminal_id, transaction_id, staff_id, payment_method, subtotal_cents,"
            " discount_total_cents, total_cents, payload, content_digest, received_at, flags, sold_at, store_id,"
            " sequence, chain, tax_rate) SELECT s.terminal_id, s.transaction_id || v.tag, s.staff_id,"
            " s.payment_method, s.subtotal_cents, s.discount_total_cents, s.total_cents, s.payload,"
            " s.content_digest, s.received_at, s.flags, s.sold_at, s.store_id, v.n, s.chain, s.tax_rate"
            " FROM sales s, (SELECT '-a' AS tag, 20 AS n UNION ALL SELECT '-b', 12 UNION ALL SELECT '-c', 7) AS v"
            " WHERE s.transaction_id = 'g1-1'");
        return 0;
    });
    compare("several in one statement");
}

// Five sales differ in day, method, staff, terminal and flag, so each filter picks out its own
// subset. The ids are compared in order, which checks the sorting too.
TEST_F(OwnerShop, SalesFiltersNarrowTheListAndTheFileHasTheExportsColumns) {
    const auto [noon, date] = local_noon(2);
    const auto [next_noon, next_date] = local_noon(1);
    post(sale("s-cash", "cash", noon), amara);
    post(sale("s-card", "card", noon + 60, 2), amara);
    Json priced = sale("s-flagged", "qr", next_noon);
    // Price, subtotal and total are lowered together, so the total still agrees with the line and
    // the price is what differs.
    priced["products"][0]["price"] = 1000;  // below the catalogue's price: flagged
    priced["subtotal"] = 1000;
    priced["total"] = 1000;
    post(priced, amara);
    post(sale("s-tunde", "cash", next_noon + 60), tunde);
    const std::string second_terminal = sign_in(client, pair_terminal(server, client));
    post(sale("s-other-till", "card", next_noon + 120), second_terminal);

    const Json all = api("GET", "/sales").json;
    ASSERT_EQ(all["total"], 5) << all.dump();
    EXPECT_EQ(all["items"][0]["transaction_id"], "s-other-till");  // newest first
    // 1200 + 2400 + 1000 + 1200 + 1200 = 7000, over all the sales that match.
    EXPECT_EQ(all["sum"], 7000);
    const std::string tunde_id = std::to_string(staff_id("tunde@example.com"));
    // The newest sale was made on the second terminal, so its row gives that terminal's id.
    const std::string till = std::to_string(all["items"][0]["terminal_id"].get<std::int64_t>());

    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // Both dates are included, and a missing one leaves that side open. Filters given together
    // must all match: cash up to the first day is s-cash alone, as Tunde's cash sale came a day
    // later. An offset of 1 skips the newest sale before two are taken.
    for (const Case &c : std::vector<Case>{
             {"from=" + date + "&to=" + date, {"s-card", "s-cash"}},
             {"from=" + next_date, {"s-other-till", "s-tunde", "s-flagged"}},
             {"payment=card", {"s-other-till", "s-card"}},
             {"flagged=1", {"s-flagged"}},
             {"terminal=" + till, {"s-other-till"}},
             {"staff=" + tunde_id, {"s-tunde"}},
             {"payment=cash&to=" + date, {"s-cash"}},
             {"store=3", {}},
             {"limit=2&offset=1", {"s-tunde", "s-flagged"}},
         }) {
        const HttpResponse page = api("GET", "/sales?" + c.query);
        ASSERT_EQ(page.status, 200u) << c.query << " " << page.body;
        std::vector<std::string> ids;
        for (const Json &item : page.json["items"]) {
            ids.push_back(item["transaction_id"]);
        }
        EXPECT_EQ(ids, c.ids) << c.query;
    }
    // The sum follows the filter: 2400 for s-card and 1200 for s-other-till.
    EXPECT_EQ(api("GET", "/sales?payment=card").json["sum"], 3600);
    // Filters that cannot be used are refused and not ignored, since ignoring them would show a
    // longer list than was asked for. February 30 has the right form but is no date.
    for (const char *query : {"from=2026-02-30", "staff=-1", "limit=500", "flagged=yes"}) {
        EXPECT_EQ(api("GET", std::string("/sales?") + query).status, 400u) << query;
    }
    // A range whose start lies after its end is an error, not an empty list.
    EXPECT_EQ(api("GET", "/sales?from=" + next_date + "&to=" + date).status, 400u);

    const HttpResponse one = api("GET", "/sales/s-card");
    ASSERT_EQ(one.status, 200u) << one.body;
    EXPECT_EQ(one.json["total"], 2400);
    ASSERT_EQ(one.json["lines"].size(), 1u);
    const Json &line = one.json["lines"][0];
    EXPECT_EQ(line["product_id"], 1);
    // The line's amount is price times quantity, 1200 * 2 = 2400, the same as the sale's total.
    EXPECT_EQ(line["quantity"], 2);
    EXPECT_EQ(line["price"], 1200);
    EXPECT_EQ(line["amount"], 2400);
    EXPECT_FALSE(line["name"].get<std::string>().empty());
    EXPECT_EQ(api("GET", "/sales/no-such-sale").status, 404u);

    const HttpResponse file = api("GET", "/sales.csv");
    ASSERT_EQ(file.status, 200u) << file.body;
    // Only the start of the header is compared, so a charset may follow the type.
    EXPECT_EQ(file.header("content-type").rfind("text/csv", 0), 0u);
    EXPECT_NE(file.header("content-disposition").find("attachment"), std::string::npos);
    // The download must equal the command's output byte for byte, including order and line ends.
    EXPECT_EQ(file.body, command({"sales", "export", "--format", "csv"}).out);
    const HttpResponse narrowed = api("GET", "/sales.csv?payment=card");
    // Three line feeds: the header and the two card sales.
    EXPECT_EQ(std::count(narrowed.body.begin(), narrowed.body.end(), '\n'), 3) << narrowed.body;
}

// Names and ids come from staff and terminals: in the sales file none of them
// may reach a spreadsheet as a formula, on the route as on the command line.
TEST_F(OwnerShop, SalesFileWritesFormulaLikeTextAsTextOnTheRouteAsOnTheCommandLine) {
    const auto [noon, date] = local_noon(1);
    // The store's name, the sale's id and the refund's id each begin with a character that can
    // start a formula: =, @ and -.
    ASSERT_EQ(api("PUT", "/stores/1", Json{{"name", "=HYPERLINK(\"http://127.0.0.1/\",\"Main\")"}}).status, 200u);
    post(sale("@SUM(1+1)", "cash", noon), sign_in(client, pair_for_store(1)));
    Json refund = sale("-2+3", "cash", noon + 60);
    refund["is_refund"] = true;
    // Refers to the sale by its id as posted, without an apostrophe. The mark is added when the
    // file is written; the stored id does not carry it.
    refund["refund_of"] = "@SUM(1+1)";
    refund["approved_by"] = 1;
    post(refund, tunde);

    const HttpResponse file = api("GET", "/sales.csv?from=" + date + "&to=" + date);
    ASSERT_EQ(file.status, 200u) << file.body;
    // Route and command must write the same bytes, so neither can drop the marking on its own.
    EXPECT_EQ(file.body, command({"sales", "export", "--from", date, "--to", date, "--format", "csv"}).out);
    std::vector<CsvRecord> records;
    ASSERT_FALSE(read_csv(file.body, [&](CsvRecord &&record) { records.push_back(std::move(record)); }));
    ASSERT_EQ(records.size(), 3u) << file.body;
    const std::vector<std::string> &header = records[0].fields;
    // Finds a column by its heading. A name that is not in the header would give an index past the
    // end, so only real headings may be passed.
    const auto column = [&](const char *name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    std::map<std::string, std::vector<std::string>> rows;
    for (size_t i = 1; i < records.size(); ++i) {
        // The day has one sale and one refund, so the type is enough to tell the rows apart.
        rows[records[i].fields[column("type")]] = records[i].fields;
    }
    const std::vector<std::string> &sold = rows["sale"];
    const std::vector<std::string> &refunded = rows["refund"];
    ASSERT_EQ(sold.size(), header.size());
    ASSERT_EQ(refunded.size(), header.size());
    EXPECT_EQ(sold[column("transaction_id")], "'@SUM(1+1)");
    EXPECT_EQ(sold[column("store")], "'=HYPERLINK(\"http://127.0.0.1/\",\"Main\")");
    EXPECT_EQ(refunded[column("transaction_id")], "'-2+3");
    EXPECT_EQ(refunded[column("refund_of")], "'@SUM(1+1)");
    EXPECT_EQ(sold[column("total")], "1200.00");
    EXPECT_EQ(refunded[column("total")], "1200.00") << "the total is a number, written as it is";
    for (const auto &[type, fields] : rows) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i != column("total")) {
                // Goes over every other cell as well: one that looks like a formula must already
                // begin with an apostrophe. Total is left out because it is a number and must stay
                // one.
                EXPECT_FALSE(formula_like(fields[i]) && fields[i].front() != '\'') << header[i] << " " << fields[i];
            }
        }
    }
}

// Parsed JSON is compared, not text, so spacing doesn't matter while each value does.
TEST_F(OwnerShop, ReportAndShiftsAreTheCommandsJson) {
    const auto [noon, date] = local_noon(1);
    post(sale("r-1", "cash", noon), amara);
    // The drawer starts with 100 and the cash sale of 1200 makes 1300 expected.
    const Json shift = {{"id", "shift-1"},
                        {"opened_at", iso(noon - 3600)},
                        {"closed_at", iso(noon + 3600)},
                        {"float", 100},
                        {"expected", 1300},
                        {"counted", 1290},
                        {"cash_moves", Json::array()}};
    ASSERT_EQ(client.post("/shifts", shift, amara).status, 201u);
    EXPECT_EQ(api("GET", "/report?date=" + date).json,
              Json::parse(command({"report", "--format", "json", "--date", date}).out));
    // The store filter must narrow the route and the command in the same way.
    EXPECT_EQ(api("GET", "/report?date=" + date + "&store=1").json,
              Json::parse(command({"report", "--format", "json", "--date", date, "--store", "1"}).out));
    const HttpResponse shifts = api("GET", "/shifts?date=" + date);
    EXPECT_EQ(shifts.json, Json::parse(command({"shifts", "list", "--format", "json", "--date", date}).out));
    ASSERT_EQ(shifts.json.size(), 1u);
    // The difference is counted minus expected, 1290 - 1300, so a negative number means cash is
    // short.
    EXPECT_EQ(shifts.json[0]["difference"], -10);
    EXPECT_EQ(api("GET", "/report?date=31-12-2026").status, 400u);
}

TEST_F(OwnerShop, StaffPinsFollowTheCommandsRulesAndSignATerminalIn) {
    struct Refused {
        Json pin;
        const char *why;
    };
    // Each PIN breaks one rule: a letter, a fifth digit, a JSON number in place of text, one digit
    // repeated, and digits in sequence. The rest of the request is valid, so the error has to be
    // about the PIN.
    for (const Refused &c : std::vector<Refused>{{"12a4", "not digits"},
                                                 {"12345", "five digits"},
                                                 {1234, "a number"},
                                                 {"1111", "one digit"},
                                                 {"1234", "a run"}}) {
        const HttpResponse refused =
            api("POST", "/staff", Json{{"name", "Chidi Obi"}, {"email", "chidi@example.com"}, {"pin", c.pin}});
        EXPECT_EQ(refused.status, 422u) << c.why << " " << refused.body;
        // The answer names the field, which lets the page show the message beside the right input.
        EXPECT_TRUE(refused.json["errors"].contains("pin")) << c.why;
    }
    const HttpResponse added = api("POST", "/staff",
                                   Json{{"name", "Chidi Obi"},
                                        {"email", "chidi@example.com"},
                                        {"pin", "4862"},
                                        {"abilities", {"pos:access", "pos:transactions"}}});
    ASSERT_EQ(added.status, 201u) << added.body;
    const std::int64_t id = added.json["staff"]["id"];
    EXPECT_EQ(added.json["staff"]["abilities"], Json({"pos:access", "pos:transactions"}));
    EXPECT_FALSE(added.json["staff"]["locked"]);
    // An email that differs only in upper and lower case counts as taken, and gives 409 where a
    // malformed field gives 422.
    EXPECT_EQ(api("POST", "/staff", Json{{"name", "Again"}, {"email", "NGOZI@example.com"}, {"pin", "4862"}}).status,
              409u);
    EXPECT_EQ(login_status("chidi@example.com", "4862"), 200u);

    const std::string route = "/staff/" + std::to_string(id);
    // A changed PIN goes through the same rules as a first one, so 0000 is refused and 4862 still
    // holds until the next line.
    EXPECT_EQ(api("POST", route + "/pin", Json{{"pin", "0000"}}).status, 422u);
    ASSERT_EQ(api("POST", route + "/pin", Json{{"pin", "7391"}}).status, 204u);
    // The new PIN replaces the old one at once; the old one then fails like any wrong PIN.
    EXPECT_EQ(login_status("chidi@example.com", "4862"), 422u);
    EXPECT_EQ(login_status("chidi@example.com", "7391"), 200u);
    EXPECT_EQ(api("POST", "/staff/999/pin", Json{{"pin", "7391"}}).status, 404u);

    // The list sent replaces the one held and is not added to it: pos:transactions is gone
    // afterwards.
    const HttpResponse abilities = api("PUT", route + "/abilities", Json{{"abilities", {"pos:access", "pos:refunds"}}});
    ASSERT_EQ(abilities.status, 200u) << abilities.body;
    EXPECT_EQ(abilities.json["staff"]["abilities"], Json({"pos:access", "pos:refunds"}));
    EXPECT_EQ(api("PUT", route + "/abilities", Json{{"abilities", {"has space"}}}).status, 422u);

    ASSERT_EQ(api("POST", route + "/disable").status, 204u);
    // Once disabled, the right PIN gets the same 422 as a wrong one.
    EXPECT_EQ(login_status("chidi@example.com", "7391"), 422u);
    const Json listed = api("GET", "/staff").json;
    const auto member = std::find_if(listed["items"].begin(), listed["items"].end(),
                                     [&](const Json &item) { return item["id"] == id; });
    // A disabled member stays in the list, marked as such.
    ASSERT_NE(member, listed["items"].end());
    EXPECT_TRUE((*member)["disabled"]);
}

TEST_F(OwnerShop, AWrongPinLockShowsInTheListAndUnlockLiftsIt) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first four wrong PINs are answered with 422; the fifth sets the lock and is itself
        // answered with 429.
        EXPECT_EQ(login_status("amara@example.com", "9999"), attempt < 4 ? 422u : 429u);
    }
    // Asks for the list again on each call, so it shows the state after the latest request.
    const auto locked = [&] {
        const HttpResponse staff = api("GET", "/staff");
        for (const Json &item : staff.json["items"]) {
            if (item["email"] == "amara@example.com") {
                return item["locked"].get<bool>();
            }
        }
        return false;
    };
    EXPECT_TRUE(locked());
    // While the lock holds, even the right PIN is refused, so this status says nothing about the
    // PIN.
    EXPECT_EQ(login_status("amara@example.com", "1234"), 429u);
    ASSERT_EQ(api("POST", "/staff/" + std::to_string(staff_id("amara@example.com")) + "/unlock").status, 204u);
    EXPECT_FALSE(locked());
    EXPECT_EQ(login_status("amara@example.com", "1234"), 200u);
}

TEST_F(OwnerShop, APairingCodeRegistersATerminalAndARevokedOneIsRefused) {
    const HttpResponse issued = api("POST", "/terminals/pairing", Json{{"store", 2}});
    ASSERT_EQ(issued.status, 201u) << issued.body;
    const std::string png = issued.json["qr_png"];
    // The page gets the QR code as a data URL, so it can be shown without another request.
    EXPECT_EQ(png.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << png.substr(0, 40);
    EXPECT_FALSE(issued.json["expires_at"].get<std::string>().empty());
    const std::string code = issued.json["code"];
    const HttpResponse registered = client.post(
        "/auth/register-device", {{"code", {{"raw", code}, {"productUuid", "#" + code}, {"labelUuid", nullptr}}},
                                  {"is_safe", false},
                                  {"finger_print", "owner-paired"},
                                  {"client", "tarvik-pos"},
                                  {"runtime", "browser"}});
    EXPECT_EQ(registered.status, 200u) << registered.body;
    // Good once.
    EXPECT_NE(client.post("/auth/register-device", {{"code", {{"raw", code}}}, {"finger_print", "again"}}).status,
              200u);
    EXPECT_EQ(api("POST", "/terminals/pairing", Json{{"store", 99}}).status, 422u);

    // The first terminal is the fixture's and the second is the one registered above, booked for
    // store 2.
    const Json terminals = api("GET", "/terminals").json;
    ASSERT_EQ(terminals["total"], 2) << terminals.dump();
    EXPECT_EQ(terminals["items"][1]["store_id"], 2);
    EXPECT_FALSE(terminals["items"][0]["revoked"]);

    // Shows that the token works before anything is revoked; otherwise the 401 below would prove
    // nothing.
    ASSERT_EQ(client.get("/me", amara).status, 200u);
    const std::string first = "/terminals/" + std::to_string(terminals["items"][0]["id"].get<std::int64_t>());
    // Without the session's CSRF token nothing changes.
    OwnerSession no_token = owner;
    // The cookie stays and only the CSRF token goes, so the answer is 403 and not the 401 given
    // when there is no session.
    no_token.csrf.clear();
    EXPECT_EQ(admin_request(client, "DELETE", first, no_token).status, 403u);
    EXPECT_EQ(admin_request(client, "POST", "/terminals/pairing", no_token, Json::object()).status, 403u);
    // The refused DELETE must not have revoked the terminal.
    EXPECT_EQ(client.get("/me", amara).status, 200u);
    ASSERT_EQ(api("DELETE", first).status, 204u);
    // Revoking ends the sessions already open on the terminal, and a new sign-in with its key gets
    // 403. A second DELETE finds nothing left to revoke, yet the terminal stays in this list.
    EXPECT_EQ(client.get("/me", amara).status, 401u);
    EXPECT_EQ(login_status("amara@example.com", "1234"), 403u);
    EXPECT_EQ(api("DELETE", first).status, 404u);
    EXPECT_TRUE(api("GET", "/terminals").json["items"][0]["revoked"]);
}

TEST_F(OwnerShop, StoresAreAddedAndEditedByTheCommandsRules) {
    const HttpResponse added = api("POST", "/stores",
                                   Json{{"branch_id", 2},
                                        {"name", "Yaba Corner"},
                                        {"address", "3 Herbert Macaulay Way"},
                                        {"phone", "+234 1 555 0100"},
                                        {"currency", "₦"},
                                        {"tax_rate", "0.075"}});
    ASSERT_EQ(added.status, 201u) << added.body;
    const Json &store = added.json["store"];
    // The rate was sent as the text 0.075 and comes back as a number.
    EXPECT_EQ(store["tax_rate"], 0.075);
    EXPECT_EQ(store["currency"], "₦");
    const std::string route = "/stores/" + std::to_string(store["id"].get<std::int64_t>());

    struct Refused {
        Json body;
        const char *field;
    };
    // A rate is a fraction from 0 to below 1, so 1 and -0.1 are refused, and so is text with a
    // percent sign. Each body holds a single field, which makes the reported field certain.
    for (const Refused &c : std::vector<Refused>{{{{"tax_rate", 1}}, "tax_rate"},
                                                 {{{"tax_rate", -0.1}}, "tax_rate"},
                                                 {{{"tax_rate", "7.5%"}}, "tax_rate"},
                                                 {{{"currency", "NAIRA-LONG"}}, "currency"},
                                                 {{{"name", ""}}, "name"},
                                                 {{{"name", 5}}, "name"}}) {
        const HttpResponse refused = api("PUT", route, c.body);
        EXPECT_EQ(refused.status, 422u) << c.body.dump();
        EXPECT_TRUE(refused.json["errors"].contains(c.field)) << refused.body;
    }
    EXPECT_EQ(api("POST", "/stores", Json{{"branch_id", 1}, {"address", "no name"}}).status, 422u);

    // An empty phone clears the field, which then reads as null, while a field left out, here the
    // name, keeps its value.
    const HttpResponse edited = api("PUT", route, Json{{"tax_rate", 0.05}, {"phone", ""}});
    ASSERT_EQ(edited.status, 200u) << edited.body;
    EXPECT_EQ(edited.json["store"]["tax_rate"], 0.05);
    EXPECT_EQ(edited.json["store"]["phone"], Json());
    EXPECT_EQ(edited.json["store"]["name"], "Yaba Corner");
    EXPECT_EQ(api("PUT", "/stores/999", Json{{"name", "x"}}).status, 404u);
    // The command line sees the same record.
    EXPECT_NE(command({"stores", "list"}).out.find("Yaba Corner"), std::string::npos);
    const Json stores = api("GET", "/stores").json;
    EXPECT_EQ(stores["total"], 4);
    EXPECT_EQ(stores["items"][3]["tax_rate"], 0.05);
    // stores list --format json: the same records, with the label layouts.
    Json listed = Json::parse(command({"stores", "list", "--format", "json"}).out);
    for (Json &record : listed) {
        EXPECT_TRUE(record["label_layouts"].is_null()) << record.dump();
        // The command's records carry one field more than the route's. It is removed after the
        // null check so the rest can be compared whole.
        record.erase("label_layouts");
    }
    EXPECT_EQ(listed, stores["items"]);
}

// Starts from two branches with two stores and one, then adds a third and changes it by route and
// by command.
TEST_F(OwnerShop, BranchesAreAddedAndEditedAndRefuseBadInputByField) {
    const HttpResponse listed = api("GET", "/branches");
    ASSERT_EQ(listed.status, 200u) << listed.body;
    EXPECT_EQ(listed.json["total"], 2);
    EXPECT_EQ(listed.json["items"][0],
              Json({{"id", 1}, {"name", "Ikeja Branch"}, {"address", "12 Allen Avenue, Ikeja, Lagos"}, {"stores", 2}}));
    EXPECT_EQ(listed.json["items"][1]["stores"], 1);

    const HttpResponse added = api("POST", "/branches", Json{{"name", "Yaba Branch"}, {"address", "3 Herbert Way"}});
    ASSERT_EQ(added.status, 201u) << added.body;
    // A new branch has no stores yet; the count is worked out from the stores and is not sent.
    EXPECT_EQ(added.json["branch"],
              Json({{"id", 3}, {"name", "Yaba Branch"}, {"address", "3 Herbert Way"}, {"stores", 0}}));
    const HttpResponse edited = api("PUT", "/branches/3", Json{{"address", "5 Herbert Macaulay Way"}});
    ASSERT_EQ(edited.status, 200u) << edited.body;
    EXPECT_EQ(edited.json["branch"]["name"], "Yaba Branch") << "a field left out stays";
    EXPECT_EQ(edited.json["branch"]["address"], "5 Herbert Macaulay Way");

    struct Refused {
        const char *method;
        const char *route;
        Json body;
        const char *field;
    };
    // All of these get 400, the store's branch_id included, whereas a bad tax rate or name of a
    // store gets 422. A name of only spaces counts as empty, an address of 501 characters is too
    // long, and branch_id must be a number, not the text 2. With several branches a store has to
    // name its own.
    for (const Refused &c :
         std::vector<Refused>{{"POST", "/branches", {{"address", "no name"}}, "name"},
                              {"POST", "/branches", {{"name", "  "}}, "name"},
                              {"POST", "/branches", {{"name", 7}}, "name"},
                              {"PUT", "/branches/3", {{"name", ""}}, "name"},
                              {"PUT", "/branches/3", {{"address", std::string(501, 'a')}}, "address"},
                              {"POST", "/stores", {{"name", "Where?"}}, "branch_id"},
                              {"POST", "/stores", {{"name", "X"}, {"branch_id", 99}}, "branch_id"},
                              {"PUT", "/stores/1", {{"branch_id", "2"}}, "branch_id"}}) {
        const HttpResponse refused = api(c.method, c.route, c.body);
        EXPECT_EQ(refused.status, 400u) << c.route << " " << c.body.dump();
        EXPECT_TRUE(refused.json["errors"].contains(c.field)) << refused.body;
        // The message begins with the field's name and a colon, besides the entry under errors.
        EXPECT_EQ(refused.json.value("message", "").rfind(std::string(c.field) + ":", 0), 0u) << refused.body;
    }
    EXPECT_EQ(api("PUT", "/branches/99", Json{{"name", "x"}}).status, 404u);
    // An id that is no number is answered like an unknown one, with 404.
    EXPECT_EQ(api("PUT", "/branches/x", Json{{"name", "x"}}).status, 404u);

    // Without the session's CSRF token nothing changes.
    OwnerSession no_token = owner;
    // Clears only the CSRF token in a copy of the session; the fixture's own session stays usable
    // for the checks after this.
    no_token.csrf.clear();
    EXPECT_EQ(admin_request(client, "POST", "/branches", no_token, Json{{"name", "Sneaky"}}).status, 403u);
    EXPECT_EQ(admin_request(client, "PUT", "/branches/3", no_token, Json{{"name", "Sneaky"}}).status, 403u);
    const HttpResponse after = api("GET", "/branches");
    EXPECT_EQ(after.json["total"], 3) << after.body;
    EXPECT_EQ(after.json["items"][2]["name"], "Yaba Branch");
    // The command line reads and edits the same records.
    const AdminRun cli = command({"branches", "list"});
    EXPECT_NE(cli.out.find("5 Herbert Macaulay Way"), std::string::npos) << cli.out;
    // The command writes while the server is running, and the route shows the new name on the next
    // request.
    ASSERT_EQ(command({"branches", "edit", "3", "--name", "Yaba"}).status, 0);
    const Json branches = api("GET", "/branches").json["items"];
    EXPECT_EQ(branches[2]["name"], "Yaba");
    EXPECT_EQ(Json::parse(command({"branches", "list", "--format", "json"}).out), branches);
}

// Moves stores by route and by command, then lets the terminal ask for its data again to see that
// both changes reach it.
TEST_F(OwnerShop, AStoreMovedToAnotherBranchIsThereAtTheTerminalsNextActivation) {
    const std::int64_t yaba = api("POST", "/branches", Json{{"name", "Yaba Branch"}}).json["branch"]["id"];
    const HttpResponse added = api("POST", "/stores", Json{{"name", "Yaba Corner"}, {"branch_id", yaba}});
    ASSERT_EQ(added.status, 201u) << added.body;
    EXPECT_EQ(added.json["store"]["branch_id"], yaba);
    // Ikeja Express (store 2) moves to Lekki; a PUT without branch_id leaves it.
    ASSERT_EQ(api("PUT", "/stores/2", Json{{"branch_id", 2}}).status, 200u);
    // Only the phone is sent, so the branch set one line earlier must still be 2.
    ASSERT_EQ(api("PUT", "/stores/2", Json{{"phone", "+234 1 555 0100"}}).json["store"]["branch_id"], 2);
    ASSERT_EQ(command({"stores", "edit", "3", "--branch", std::to_string(yaba)}).status, 0);

    // The terminal uses the key it got when it was paired; moving stores does not call for a new
    // pairing.
    const HttpResponse active = client.post("/auth/device-activation", {{"terminal_token", terminal_key}});
    ASSERT_EQ(active.json.value("status", ""), "active") << active.body;
    std::map<std::string, std::int64_t> branch_of;
    for (const Json &store : active.json["stores"]) {
        branch_of[store["name"]] = store["branch_id"];
    }
    // Compares the whole map, so a store that was not moved, Ikeja Main Store, is checked as well.
    EXPECT_EQ(branch_of,
              (std::map<std::string, std::int64_t>{
                  {"Ikeja Main Store", 1}, {"Ikeja Express", 2}, {"Lekki Store", yaba}, {"Yaba Corner", yaba}}));
    EXPECT_EQ(active.json["branches"].size(), 3u);
    // Lekki Store was moved there and Yaba Corner was created there, which makes two.
    EXPECT_EQ(api("GET", "/branches").json["items"][2]["stores"], 2);
}

// Does without the fixture, because it needs a shop that starts with no branches; init makes such
// a database before the server opens it.
TEST(OwnerShopOfOneBranch, AStoreWithoutABranchJoinsTheOnlyOne) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    config.db_path = test_database(dir, "one.db");
    ASSERT_EQ(admin({"init", "--db", config.db_path, "--business", "Corner Shop"}).status, 0);
    RunningServer server(config, false);
    HttpClient client(server.base_url());
    const OwnerSession owner = owner_sign_in(server, client);
    const HttpResponse none = admin_request(client, "POST", "/stores", owner, Json{{"name", "Front"}});
    // With no branch there is nothing to join, so a store without branch_id is refused. After one
    // is added, the same request succeeds and gets that branch's id.
    EXPECT_EQ(none.status, 400u) << "no branch yet: " << none.body;
    ASSERT_EQ(admin_request(client, "POST", "/branches", owner, Json{{"name", "High Street"}}).status, 201u);
    const HttpResponse added = admin_request(client, "POST", "/stores", owner, Json{{"name", "Front"}});
    ASSERT_EQ(added.status, 201u) << added.body;
    EXPECT_EQ(added.json["store"]["branch_id"], 1);
}

// With a rate of 0.1 the total should be 1200 * 1.1 = 1320. The sale that sends this has no flags;
// the one left at 1200 is still booked, with the flag total. The newest comes first, so the
// untaxed sale is at index 0.
TEST_F(OwnerShop, AStoresTaxRateSetHereIsWhatItsSalesTotalsAreCheckedWith) {
    ASSERT_EQ(api("PUT", "/stores/2", Json{{"tax_rate", 0.1}}).status, 200u);
    const std::string token = sign_in(client, pair_for_store(2));
    Json taxed = sale_body("tax-right");
    taxed["total"] = 1320;
    post(taxed, token);
    Json untaxed = sale_body("tax-left-out");
    post(untaxed, token);
    const Json listed = api("GET", "/sales?store=2").json;
    ASSERT_EQ(listed["total"], 2) << listed.dump();
    EXPECT_EQ(listed["items"][1]["transaction_id"], "tax-right");
    EXPECT_EQ(listed["items"][1]["flags"], Json::array());
    EXPECT_EQ(listed["items"][0]["flags"], Json({"total"}));
    EXPECT_EQ(api("GET", "/sales?store=2&flagged=1").json["total"], 1);
}

// The names in a folder.
std::vector<std::string> entries(const std::string &path) {
    std::vector<std::string> out;
    // A folder that cannot be opened gives a null pointer, and the loop then ends at once with an
    // empty result. GLib leaves out the entries for the folder itself and its parent, so an empty
    // folder gives an empty list.
    g_autoptr(GDir) folder = g_dir_open(path.c_str(), 0, nullptr);
    while (const char *name = folder != nullptr ? g_dir_read_name(folder) : nullptr) {
        out.emplace_back(name);
    }
    return out;
}

// Breaks off one download, completes another, and then opens the copy as a database to count what
// is in it.
TEST_F(OwnerShop, TheBackupIsAWholeDatabase) {
    post(sale_body("b-1"), amara);
    // A download the client gives up on after the head leaves nothing behind
    // either, and the next one is whole.
    {
        // A raw connection is needed to stop after the head; the usual client would read the whole
        // body.
        RawConnection raw(server.port());
        ASSERT_TRUE(
            raw.send("GET /admin/api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + owner.cookie + "\r\n\r\n"));
        EXPECT_NE(raw.read_head(5000).find(" 200 "), std::string::npos);
        raw.close_now();
    }
    const HttpResponse backup = api("GET", "/backup");
    ASSERT_EQ(backup.status, 200u) << backup.body.substr(0, 200);
    // The stated length must match the bytes received, so a download cut short can be noticed.
    EXPECT_EQ(backup.header("content-length"), std::to_string(backup.body.size()));
    // Checked after both downloads, so it covers the one given up as well as the one completed.
    EXPECT_EQ(entries(config.scratch_dir), std::vector<std::string>{}) << "no copy is left on disk";
    const std::string disposition = backup.header("content-disposition");
    // A PostgreSQL dump cannot be opened as a database file, so the test checks just its start and
    // its name and ends here.
    if (testing_postgres()) {
        // pg_dump's custom format.
        EXPECT_EQ(backup.body.rfind("PGDMP", 0), 0u);
        EXPECT_NE(disposition.find(".dump\""), std::string::npos) << disposition;
        return;
    }
    EXPECT_NE(disposition.find("attachment; filename=\"tarvik-backup-"), std::string::npos) << disposition;
    EXPECT_NE(disposition.find(".db\""), std::string::npos) << disposition;
    const std::string copy = dir.path("copy.db");
    // The unnamed stream is closed at the end of this statement, so the whole copy is on disk
    // before Store opens it. Binary mode keeps line ends from being changed.
    std::ofstream(copy, std::ios::binary) << backup.body;
    Store restored(copy);
    EXPECT_EQ(restored.sale_count(), 1);
    // The number of products is taken from the running server, so the test does not depend on how
    // many the shop starts with.
    EXPECT_EQ(restored.product_count(), server.call([](Server &s) { return s.store().product_count(); }));
}

}  // namespace
}  // namespace tarvik::backoffice::testing
