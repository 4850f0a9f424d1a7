// Closed shifts as terminals post them, `shifts list`, and the day's report
// with its refunds, net, shifts and cash over or short.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "sale_time.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Unix seconds as local ISO 8601 time with the offset, as terminals write it.
std::string local_iso(std::int64_t seconds) { return local_iso_time(seconds); }

// Builds a shift the server accepts, which tests then alter. Counted less expected is 7350.5 -
// 7400.5 = -50, a shortage. The expected amount is a plain figure and is not worked out from the
// float, the moves or any sales, so a test can tell that the server reports what was posted. The
// moves lie 60 and 120 seconds after opening, so keep a shift longer than two minutes.
Json shift_body(const std::string &id, std::int64_t opened, std::int64_t closed) {
    return {{"id", id},
            {"terminal_id", 99},  // the terminal's own idea; the session's terminal counts
            {"store_id", 1},
            {"opened_at", local_iso(opened)},
            {"closed_at", local_iso(closed)},
            {"opened_by", 1},
            {"closed_by", 2},
            {"float", 5000},
            {"counted", 7350.5},
            {"expected", 7400.5},
            {"cash_moves",
             {{{"type", "in"}, {"amount", 1000}, {"reason", "Change from the bank"}, {"at", local_iso(opened + 60)}},
              {{"type", "out"}, {"amount", 250.25}, {"reason", "Cleaner"}, {"at", local_iso(opened + 120)}}}},
            {"first_sequence", 1},
            {"last_sequence", 4},
            {"first_receipt", "1-000001"},
            {"last_receipt", "1-000004"}};
}

// Runs the server on a database file instead of the plain test configuration, because the tests
// also run admin commands that open the same file through `--db`. Shifts and sales go in over HTTP
// and come out through those commands.
class Shifts : public ::testing::Test {
protected:
    Shifts() : config(with_db(dir)), server(config), client(server.base_url()) {
        token = sign_in(client, pair_terminal(server, client));
    }

    // Runs while the members are still being built, when `dir` alone is ready. Being static, it
    // cannot touch the others by mistake.
    static ServerConfig with_db(TempDir &dir) {
        ServerConfig config = RunningServer::test_config();
        config.db_path = dir.path("shop.db");
        return config;
    }

    // The order is needed: the configuration takes its path from `dir`, the server starts from the
    // configuration, and the client needs the server's address. On teardown `dir` goes last, after
    // the server has stopped using the file.
    TempDir dir;
    ServerConfig config;
    RunningServer server;
    HttpClient client;
    std::string token;
};

TEST_F(Shifts, AShiftIsRecordedOnceAndABadOneIsRefusedNamingTheField) {
    // GLib gives microseconds; the division leaves whole Unix seconds.
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    const HttpResponse first = client.post("/shifts", shift_body("shift-1", now - 3600, now), token);
    ASSERT_EQ(first.status, 201u) << first.body;
    const HttpResponse again = client.post("/shifts", shift_body("shift-1", now - 3600, now), token);
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(again.json["already_processed"], true) << "the queue lets a shift the server holds go";
    // Posted without a token and under an id not used before, so the 401 can only be about the
    // missing session and not about a repeat.
    EXPECT_EQ(client.post("/shifts", shift_body("shift-x", now - 3600, now)).status, 401u);

    // `change` spoils one thing in a good body, and `field` is the key that must then appear in
    // `errors`.
    struct Case {
        const char *what;
        const char *field;
        std::function<void(Json &)> change;
    };
    // Swapping the two times puts the close 3600 seconds before the opening, and the error is
    // expected on `closed_at`. Entries in a list are named by position from zero, so the second
    // cash move is `cash_moves.1`.
    const std::vector<Case> cases{
        {"no id", "id", [](Json &b) { b.erase("id"); }},
        {"a time without offset", "opened_at", [](Json &b) { b["opened_at"] = "2026-12-11T08:00:00"; }},
        {"closed before opened", "closed_at", [](Json &b) { std::swap(b["opened_at"], b["closed_at"]); }},
        {"a negative float", "float", [](Json &b) { b["float"] = -1; }},
        {"counted as text", "counted", [](Json &b) { b["counted"] = "12"; }},
        {"a move of another type", "cash_moves.0.type", [](Json &b) { b["cash_moves"][0]["type"] = "sideways"; }},
        {"a negative move", "cash_moves.1.amount", [](Json &b) { b["cash_moves"][1]["amount"] = -5; }},
    };
    for (const Case &c : cases) {
        // Every case gets an id of its own, so none can be answered as a repeat of another. The
        // change comes afterwards, which lets the first case remove the id again.
        Json body = shift_body(std::string("bad-") + c.what, now - 3600, now);
        c.change(body);
        const HttpResponse answer = client.post("/shifts", body, token);
        EXPECT_EQ(answer.status, 422u) << c.what << ": " << answer.body;
        EXPECT_TRUE(answer.json["errors"].contains(c.field)) << c.what << ": " << answer.body;
    }
}

TEST_F(Shifts, ListAndReportShowTheShiftWithTheSalesAndRefundsTakenMeanwhile) {
    // The whole shift at yesterday's local noon, so that its sales and its
    // close fall on one day whatever the time the test runs.
    g_autoptr(GDateTime) today = g_date_time_new_now_local();
    g_autoptr(GDateTime) yesterday = g_date_time_add_days(today, -1);
    g_autoptr(GDateTime) noon = g_date_time_new_local(g_date_time_get_year(yesterday), g_date_time_get_month(yesterday),
                                                      g_date_time_get_day_of_month(yesterday), 12, 0, 0);
    const std::int64_t opened = g_date_time_to_unix(noon);
    // Not the present time but the close of the shift, 12:10 on that day. The sales below are
    // dated 12:01 and so fall inside it.
    const std::int64_t now = opened + 600;
    // Product 1 at 1200 a unit, so the quantity alone sets the amount: 2 units make 2400.
    const auto sale = [&](const std::string &id, const std::string &method, int quantity) {
        Json body = sale_body(id, 1, quantity);
        body["payment_method"] = method;
        body["sold_at"] = local_iso(opened + 60);
        return body;
    };
    ASSERT_EQ(client.post("/new-sale", sale("s1", "cash", 2), token).status, 201u);
    ASSERT_EQ(client.post("/new-sale", sale("s2", "card", 1), token).status, 201u);
    // Gives back one of the two units of s1. The quantity stays positive; `is_refund` is what
    // turns the amount into a deduction.
    Json refund = sale("r1", "cash", 1);
    refund["is_refund"] = true;
    refund["refund_of"] = "s1";
    refund["approved_by"] = 1;
    ASSERT_EQ(client.post("/new-sale", refund, token).status, 201u);
    ASSERT_EQ(client.post("/shifts", shift_body("shift-day", opened, now), token).status, 201u);

    // The day is formatted in local time, because the commands are asked for a local date. A UTC
    // date could differ far from Greenwich.
    g_autoptr(GDateTime) local = g_date_time_new_from_unix_local(now);
    g_autofree char *date = g_date_time_format(local, "%Y-%m-%d");
    // The command opens the database while the server still runs on it, as it would in a shop.
    const AdminRun listed = admin({"shifts", "list", "--format", "json", "--date", date, "--db", config.db_path});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const Json shifts = Json::parse(listed.out);
    ASSERT_EQ(shifts.size(), 1u) << listed.out;
    const Json &shift = shifts[0];
    EXPECT_EQ(shift["id"], "shift-day");
    // The posted body claimed terminal 99; the name shown comes from the session's terminal.
    EXPECT_EQ(shift["terminal"], "Terminal 1");
    EXPECT_EQ(shift["expected"], 7400.5);
    EXPECT_EQ(shift["counted"], 7350.5);
    EXPECT_EQ(shift["difference"], -50);
    // Refunds are counted apart, so three posts give two sales and one refund. Gross is 2400 +
    // 1200 = 3600 before refunds, and net is 3600 - 1200 = 2400.
    EXPECT_EQ(shift["sales"], 2);
    EXPECT_EQ(shift["refund_count"], 1);
    EXPECT_EQ(shift["gross"], 3 * 1200);
    EXPECT_EQ(shift["refunds"], 1200);
    EXPECT_EQ(shift["net"], 2 * 1200);
    // Payment figures are net of refunds: cash is 2400 - 1200 = 1200 and card stays 1200. Together
    // they make the net of 2400.
    EXPECT_EQ(shift["by_payment"], Json({{"card", 1200}, {"cash", 1200}}));
    ASSERT_EQ(shift["cash_moves"].size(), 2u);
    EXPECT_EQ(shift["cash_moves"][1],
              Json({{"type", "out"}, {"amount", 250.25}, {"reason", "Cleaner"}, {"at", local_iso(opened + 120)}}));
    EXPECT_EQ(shift["last_receipt"], "1-000004");

    const AdminRun report = admin({"report", "--format", "json", "--date", date, "--db", config.db_path});
    const Json figures = Json::parse(report.out);
    // The day holds this one shift, so the report must arrive at the same figures as the shift
    // did.
    EXPECT_EQ(figures["sales"], 2);
    EXPECT_EQ(figures["total"], 3600);
    EXPECT_EQ(figures["refunds"], 1200);
    EXPECT_EQ(figures["net"], 2400);
    EXPECT_EQ(figures["shifts"], 1);
    EXPECT_EQ(figures["cash_difference"], -50);
    const AdminRun text = admin({"report", "--date", date, "--db", config.db_path});
    // Matches the padding as well, so a change in the report's column widths shows up here.
    for (const char *line :
         {"Refunds:       1, 1200.00", "Net:           2400.00", "Shifts closed: 1", "Cash over/short: -50.00"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    const AdminRun table = admin({"shifts", "list", "--db", config.db_path});
    // The table puts the shortage in words with a positive amount, while the report prints -50.00.
    EXPECT_NE(table.out.find("Short 50.00"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("shift-day cash out 250.25 Cleaner"), std::string::npos) << table.out;

    const AdminRun exported = admin({"sales", "export", "--format", "json", "--db", config.db_path});
    const Json rows = Json::parse(exported.out);
    ASSERT_EQ(rows.size(), 3u);
    // All three rows carry the same `sold_at`. Finding the refund at index 2 relies on equal times
    // keeping the order of posting.
    EXPECT_EQ(rows[2]["type"], "refund");
    EXPECT_EQ(rows[2]["refund_of"], "s1");
}

// Works through the admin commands alone, without a server. Each step needs the one before it: the
// store names branch 1 and the staff member names store 1, ids that hold because the database is
// new.
TEST(StaffAbilities, AreSetAndShownAndBadListsRefused) {
    TempDir dir;
    const std::string db = dir.path("shop.db");
    ASSERT_EQ(admin({"init", "--business", "Shop", "--db", db}).status, 0);
    ASSERT_EQ(admin({"branches", "add", "--name", "Main", "--db", db}).status, 0);
    ASSERT_EQ(admin({"stores", "add", "--branch", "1", "--name", "Front", "--db", db}).status, 0);
    const AdminRun added =
        admin({"staff", "add", "--store", "1", "--name", "Ada", "--email", "ada@example.com", "--role", "Supervisor",
               "--abilities", "pos:access,pos:transactions,pos:refunds", "--db", db},
              "4817\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(admin({"staff", "abilities", "1", "--db", db}).out, "Ada: pos:access,pos:transactions,pos:refunds\n");
    // `--set` replaces the list and does not add to it: pos:refunds is gone afterwards. The blank
    // after the comma is accepted and does not show in the stored list.
    const AdminRun set = admin({"staff", "abilities", "1", "--set", "pos:access, pos:transactions", "--db", db});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(admin({"staff", "abilities", "1", "--db", db}).out, "Ada: pos:access,pos:transactions\n");
    // An empty list, an empty entry between two commas, and a blank inside a name. The last
    // differs from the blank after a comma, which is allowed above.
    for (const char *bad : {"", "pos:access,,pos:refunds", "pos access"}) {
        EXPECT_NE(admin({"staff", "abilities", "1", "--set", bad, "--db", db}).status, 0) << bad;
    }
    EXPECT_NE(admin({"staff", "abilities", "7", "--set", "pos:access", "--db", db}).status, 0);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
