// Sales booked at the time of sale, the sales export and the day's report.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "csv.hpp"
#include "harness.hpp"
#include "sale_chain.hpp"
#include "sale_time.hpp"
#include "shop_views.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Checks how a sale's time is booked, how sales are written to the export, and how the day's
// report and the receipt check count them. The first two tests call book_sale and the CSV writer
// directly with this fixed clock, so their limits are exact. The later ones start a server on a
// temporary database, pair a terminal, sign in and post sales over HTTP. They then run admin
// commands on the same database and compare the output with what was posted. Those tests use the
// real clock, so their dates are worked out relative to today.
constexpr std::int64_t kNow = 1797000000;  // 2026-12-11T14:40:00Z

// Writes a Unix time as ISO text with six decimals and the offset of `zone`. The returned
// std::string is built before g_autofree releases the GLib buffer.
std::string iso(std::int64_t seconds, int micros = 0, const char *zone = "+01:00") {
    g_autoptr(GTimeZone) tz = g_time_zone_new_identifier(zone);
    g_autoptr(GDateTime) utc = g_date_time_new_from_unix_utc(seconds);
    // The microseconds are added before the zone is applied, so a case can go past a limit by less
    // than a second: kNow + 300 with 1 becomes five minutes and 0.000001 s ahead.
    g_autoptr(GDateTime) shifted = g_date_time_add(utc, micros);
    g_autoptr(GDateTime) local = g_date_time_to_timezone(shifted, tz);
    g_autofree char *text = g_date_time_format(local, "%Y-%m-%dT%H:%M:%S.%f%:z");
    return text;
}

// Both limits are inclusive: 300 s ahead and 30 * 86400 = 2592000 s back are still booked as sent.
// Beyond them, or when the text cannot be used, the sale is booked at kNow and flagged. A missing
// time is also booked at kNow but is not flagged.
TEST(SaleTime, IsTakenWithinFiveMinutesAheadAndThirtyDaysBack) {
    const std::int64_t day = 24 * 60 * 60;
    struct Case {
        const char *what;
        Json sold_at;
        std::int64_t booked;
        bool flagged;
    };
    // The fraction counts against the limit but is not booked: 14:38:20.750Z is booked as kNow -
    // 100, while one microsecond past five minutes is flagged. The number 1797000000 equals kNow
    // and is flagged all the same, because a time has to arrive as text with an offset.
    const std::vector<Case> cases{
        {"no time sent", Json(), kNow, false},
        {"an hour ago", iso(kNow - 3600), kNow - 3600, false},
        {"in another zone", iso(kNow - 3600, 0, "-05:00"), kNow - 3600, false},
        {"in UTC, with a fraction", "2026-12-11T14:38:20.750Z", kNow - 100, false},
        {"five minutes ahead", iso(kNow + 300), kNow + 300, false},
        {"a moment more", iso(kNow + 300, 1), kNow, true},
        {"thirty days back", iso(kNow - 30 * day), kNow - 30 * day, false},
        {"a second more", iso(kNow - 30 * day - 1), kNow, true},
        {"without an offset", "2026-12-11T08:00:00", kNow, true},
        {"not a time", "yesterday", kNow, true},
        {"a number", 1797000000, kNow, true},
    };
    for (const Case &c : cases) {
        const SaleBooking booking = book_sale(c.sold_at, kNow);
        EXPECT_EQ(booking.sold_at, c.booked) << c.what << " " << c.sold_at;
        EXPECT_EQ(booking.clock_flag, c.flagged) << c.what << " " << c.sold_at;
    }
}

// Local noon `days_ago` days before today, as Unix time and as the date.
std::pair<std::int64_t, std::string> local_noon(int days_ago) {
    // Noon leaves room on both sides: the tests add minutes to it and the sale stays on the same
    // local date, which a time near midnight would not allow.
    g_autoptr(GDateTime) now = g_date_time_new_now_local();
    g_autoptr(GDateTime) day = g_date_time_add_days(now, -days_ago);
    g_autoptr(GDateTime) noon = g_date_time_new_local(g_date_time_get_year(day), g_date_time_get_month(day),
                                                      g_date_time_get_day_of_month(day), 12, 0, 0);
    g_autofree char *date = g_date_time_format(noon, "%Y-%m-%d");
    return {g_date_time_to_unix(noon), date};
}

// The total is sent exactly as given and is not worked out from the quantity, so a test can send a
// taxed or otherwise differing total for the same lines.
Json sale(const std::string &id, const std::string &method, double total, const Json &sold_at, int quantity = 1) {
    Json body = sale_body(id, 1, quantity);
    body["payment_method"] = method;
    body["total"] = total;
    body["sold_at"] = sold_at;
    return body;
}

// Every text cell of the sales file that a spreadsheet would run gets a
// "'" before it; the total is a number, a negative one too, and stays as
// it is.
TEST(SalesCsv, TextCellsThatWouldRunAsFormulasAreWrittenAsTextAndTotalsAsNumbers) {
    SaleRow row;
    row.transaction_id = "-id";
    // Both times get the same value; sold_at is compared below with local_iso_time(kNow).
    row.sold_at = row.received_at = kNow;
    row.terminal = "+Till";
    row.store = "=HYPERLINK(\"http://127.0.0.1/\",\"x\")";
    row.staff = "@Amara";
    row.payment_method = "cash";
    row.flags = {"clock"};
    row.is_refund = true;
    row.refund_of = "\tsale-1";
    struct Case {
        std::int64_t total_cents;
        const char *total;
    };
    // The amounts cover the sign and the padding. -1 cent must come out as -0.01, although -1 /
    // 100 is 0 in integer division and would lose the minus; 123456 becomes 1234.56 with no
    // thousands separator.
    for (const Case &c : {Case{-500, "-5.00"}, Case{-1, "-0.01"}, Case{0, "0.00"}, Case{123456, "1234.56"}}) {
        row.total_cents = c.total_cents;
        std::vector<CsvRecord> records;
        // Header and line are read back together as one small file, so the checks see cell values
        // after the CSV quoting is undone. A result that tests true would mean the reader stopped
        // on an error.
        ASSERT_FALSE(read_csv(admin::sales_csv_header() + admin::sale_csv_line(row),
                              [&](CsvRecord &&record) { records.push_back(std::move(record)); }));
        ASSERT_EQ(records.size(), 2u);
        std::map<std::string, std::string> cells;
        for (size_t i = 0; i < records[0].fields.size(); ++i) {
            // Cells are looked up by column name, so the checks do not depend on column order.
            // at() throws if the row has fewer fields than the header.
            cells[records[0].fields[i]] = records[1].fields.at(i);
        }
        EXPECT_EQ(cells["total"], c.total);
        EXPECT_EQ(cells["transaction_id"], "'-id");
        EXPECT_EQ(cells["terminal"], "'+Till");
        EXPECT_EQ(cells["store"], "'=HYPERLINK(\"http://127.0.0.1/\",\"x\")");
        EXPECT_EQ(cells["staff"], "'@Amara");
        EXPECT_EQ(cells["refund_of"], "'\tsale-1");
        EXPECT_EQ(cells["payment_method"], "cash");
        EXPECT_EQ(cells["flags"], "clock");
        EXPECT_EQ(cells["type"], "refund");
        EXPECT_EQ(cells["sold_at"], local_iso_time(kNow)) << "a time starts with its year";
    }
}

// Five sales are posted: one two days ago, three yesterday and one dated an hour ahead.
// Yesterday's report must hold just the middle three, with 1 + 2 + 1 = 4 items, and must agree
// with the export for the same day.
TEST(SalesReport, BooksSalesWhenTakenAndTotalsEqualTheExportedSales) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    config.db_path = test_database(dir, "shop.db");
    RunningServer server(config);
    HttpClient client(server.base_url());
    const std::string token = sign_in(client, pair_terminal(server, client));
    const auto [two_days_ago, two_days_date] = local_noon(2);
    const auto [yesterday, yesterday_date] = local_noon(1);
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    g_autoptr(GDateTime) today = g_date_time_new_now_local();
    g_autofree char *today_date = g_date_time_format(today, "%Y-%m-%d");

    // Tax makes totals with more than two decimals: the report adds the cents the export shows.
    for (const Json &body :
         {sale("old", "cash", 1200, iso(two_days_ago)), sale("a", "cash", 1290.006, iso(yesterday + 60), 1),
          sale("b", "card", 2580.334, iso(yesterday + 120), 2), sale("c", "qr", 1200, iso(yesterday + 180)),
          sale("ahead", "cash", 1200, iso(now + 3600))}) {
        // The sale dated an hour ahead is answered with 201 too: a doubtful time or total leads to
        // a flag, not to a refusal.
        ASSERT_EQ(client.post("/new-sale", body, token).status, 201u) << body.dump();
    }
    const AdminRun report = admin({"report", "--format", "json", "--date", yesterday_date, "--db", config.db_path});
    ASSERT_EQ(report.status, 0) << report.err;
    const Json figures = Json::parse(report.out);
    EXPECT_EQ(figures["date"], yesterday_date);
    EXPECT_EQ(figures["sales"], 3);
    EXPECT_EQ(figures["items"], 4);
    // The store has no tax rate: the two taxed totals are more than a cent
    // off the total recomputed from their lines, and flagged.
    EXPECT_EQ(figures["flagged"], 2);
    // Each total is rounded to cents before it is added: 1290.006 counts as 1290.01 and 2580.334
    // as 2580.33.
    EXPECT_EQ(figures["by_payment"], Json({{"card", 2580.33}, {"cash", 1290.01}, {"qr", 1200}}));

    // The same date for --from and --to gives that whole day, so both ends are included.
    const AdminRun exported = admin({"sales", "export", "--from", yesterday_date, "--to", yesterday_date, "--format",
                                     "json", "--db", config.db_path});
    const Json rows = Json::parse(exported.out);
    ASSERT_EQ(rows.size(), 3u) << exported.out;
    double sum = 0;
    for (const Json &row : rows) {
        sum += row["total"].get<double>();
        EXPECT_EQ(row["sold_at"].get<std::string>().substr(0, 10), yesterday_date);
        // Yesterday's sales keep their own sold_at, while received_at carries the day on which the
        // server got them.
        EXPECT_EQ(row["received_at"].get<std::string>().substr(0, 10), today_date);
        EXPECT_EQ(row["terminal"], "Terminal 1");
        EXPECT_EQ(row["staff"], "Amara Okafor");
    }
    // Adding doubles can leave a tiny error, so the sum is rounded to cents again: 1290.01 +
    // 2580.33 + 1200 = 5070.34.
    EXPECT_DOUBLE_EQ(std::round(sum * 100) / 100, figures["total"].get<double>());
    EXPECT_DOUBLE_EQ(figures["total"].get<double>(), 5070.34);

    // A time of sale ahead of the server's clock is not believed: booked when received, flagged.
    const Json all = Json::parse(admin({"sales", "export", "--format", "json", "--db", config.db_path}).out);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front()["transaction_id"], "old");
    EXPECT_EQ(all.front()["sold_at"].get<std::string>().substr(0, 10), two_days_date);
    const Json &ahead = all.back();
    EXPECT_EQ(ahead["transaction_id"], "ahead");
    EXPECT_EQ(ahead["flags"], Json({"clock"}));
    // 3600 s ahead is past the 300 s limit, so the time sent is dropped and both columns show the
    // moment of arrival.
    EXPECT_EQ(ahead["sold_at"], ahead["received_at"]);

    const AdminRun text = admin({"report", "--date", today_date, "--db", config.db_path});
    // Only the sale dated ahead falls on today; the two flagged for their totals belong to
    // yesterday.
    EXPECT_NE(text.out.find("Flagged sales: 1"), std::string::npos) << text.out;
    const AdminRun csv = admin({"sales", "export", "--db", config.db_path});
    // The text is cut at the line feed, so the carriage return stays: lines of the file end in
    // CRLF. No --format is given here, which makes CSV the default.
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "transaction_id,sold_at,received_at,terminal,store,staff,payment_method,total,flags,receipt,type,"
              "refund_of\r");
    EXPECT_NE(csv.out.find(",cash,1290.01,"), std::string::npos) << csv.out;
}

// Numbered sales as a terminal sends them: each chained to the one before.
class ReceiptChain {
public:
    // Adds the number before asking for the link, so chain_link gets the body as it will be sent.
    // Each call moves the chain on even if its result is thrown away, which is how a test makes a
    // sale that never arrives.
    Json next(const std::string &id, std::int64_t sequence) {
        Json body = sale_body(id);
        body["sequence"] = sequence;
        body["chain"] = *chain_link(previous_, body);
        previous_ = body["chain"];
        return body;
    }

private:
    // Link of the last sale made. It starts at kChainStart, so a chain needs its own object and
    // has to begin with the terminal's first sale.
    std::string previous_{kChainStart};
};

// Sales 1, 4 and 2 arrive in that order: 4 leaves 2 and 3 missing, then 2 fills its place and 3
// remains. A second sale under number 2 and an edited record are added afterwards, so the counts
// before and after can be compared.
TEST(Receipts, VerifyFindsGapsRepeatsAndChangedRecordsAndTheReportCountsTheGaps) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    config.db_path = dir.path("shop.db");
    RunningServer server(config);
    HttpClient client(server.base_url());
    const std::string token = sign_in(client, pair_terminal(server, client));
    ReceiptChain chain;
    // 1, 2 and 4 arrive; 3 was made but has not come (yet).
    const Json first = chain.next("r-1", 1);
    const Json second = chain.next("r-2", 2);
    chain.next("r-3", 3);
    const Json fourth = chain.next("r-4", 4);
    for (const Json &body : {first, fourth, second}) {
        ASSERT_EQ(client.post("/new-sale", body, token).status, 201u);
    }
    const auto verify = [&](std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"verify", "--db", config.db_path};
        args.insert(args.end(), extra.begin(), extra.end());
        return admin(args);
    };
    const AdminRun gap = verify({"--format", "json"});
    // A gap alone leaves the exit status at 0, since the sale may still come. Further down, with a
    // repeat and a broken link, it is 1.
    EXPECT_EQ(gap.status, 0) << gap.out << gap.err;
    const Json terminals = Json::parse(gap.out);
    ASSERT_EQ(terminals.size(), 1u);
    const Json &terminal = terminals[0];
    EXPECT_EQ(terminal["last_sequence"], 4);
    EXPECT_EQ(terminal["missing_count"], 1);
    // Missing numbers are given as pairs of first and last, both included, so a single missing
    // number is [3, 3].
    EXPECT_EQ(terminal["missing"], Json::parse("[[3, 3]]"));
    EXPECT_EQ(terminal["repeats"], Json::array());
    EXPECT_EQ(terminal["broken"], Json::array());
    const std::string id = std::to_string(terminal["terminal_id"].get<std::int64_t>());

    g_autoptr(GDateTime) today = g_date_time_new_now_local();
    g_autofree char *today_date = g_date_time_format(today, "%Y-%m-%d");
    const AdminRun report = admin({"report", "--date", today_date, "--db", config.db_path});
    EXPECT_NE(report.out.find("Missing receipts: 1"), std::string::npos) << report.out;
    const AdminRun exported = admin({"sales", "export", "--format", "json", "--db", config.db_path});
    // A receipt number is the terminal's id, a hyphen and the sequence padded to six digits, here
    // 000001.
    EXPECT_EQ(Json::parse(exported.out)[0]["receipt"], id + "-000001") << exported.out;

    // Another sale under number 2 is a repeat; a record changed in the
    // database after it arrived breaks its link.
    Json twin = sale_body("r-2-twin");
    twin["sequence"] = 2;
    twin["chain"] = second["chain"];
    ASSERT_EQ(client.post("/new-sale", twin, token).status, 201u);
    // Writes to the stored payload directly, past /new-sale. The total changes while the chain
    // value inside the record stays as it was, so the two no longer belong together.
    server.call([&](Server &s) {
        Json changed = fourth;
        changed["total"] = 1;
        s.store()
            .prepare("UPDATE sales SET payload = ? WHERE transaction_id = 'r-4'")
            .bind(1, std::string_view(changed.dump()))
            .run();
        return 0;
    });
    const AdminRun faulty = verify({"--terminal", id});
    EXPECT_EQ(faulty.status, 1) << faulty.out;
    EXPECT_NE(faulty.out.find("Missing: 1 (3)"), std::string::npos) << faulty.out;
    EXPECT_NE(faulty.out.find("Repeated: " + id + "-000002"), std::string::npos) << faulty.out;
    EXPECT_NE(faulty.out.find("Broken links: 1"), std::string::npos) << faulty.out;
    EXPECT_NE(faulty.out.find("r-2-twin"), std::string::npos) << faulty.out;
    EXPECT_EQ(verify({"--terminal", "999"}).status, 1) << "an unknown terminal is refused";
}

}  // namespace
}  // namespace tarvik::backoffice::testing
