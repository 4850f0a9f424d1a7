// Refunds against a sale: the limit of what may be returned, refunds that
// arrive before their sale, the approval they need and the stock they return.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <optional>
#include <set>

#include "harness.hpp"
#include "refund_amounts.hpp"
#include "refund_approval.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Runs the back office server on a temporary database and drives it over HTTP as a paired terminal
// would: a sale is posted to /new-sale, then refunds that name it. The answers show what is
// refused; the stored rows, the catalogue's stock and the admin command show what was booked and
// flagged. The terminal has to be paired before anyone signs in on it, and an approval is earned
// before the refund that carries it. Two tests at the end call the share and approval functions
// directly, without a server.
std::string local_date(std::int64_t unix_seconds) {
    g_autoptr(GDateTime) time = g_date_time_new_from_unix_local(unix_seconds);
    g_autofree char *date = g_date_time_format(time, "%Y-%m-%d");
    // The return value is built as a std::string before g_autofree frees the buffer.
    return date;
}

// gtest builds a new fixture for each test, so ids and stock levels never carry over from one test
// to the next.
class Returns : public ::testing::Test {
protected:
    // Tunde is a cashier: his refunds need the approval of staff who may give them.
    Returns()
        : db(test_database(dir, "shop.db")),
          server(config_for(db)),
          client(server.base_url()),
          terminal(pair_terminal(server, client)),
          token(sign_in(client, terminal, "tunde@example.com", "2580")) {}

    // The approval token a PIN typed at `at_terminal` earns for a refund
    // (empty when none is given).
    std::string approval(const std::string &refund_id, const std::string &of, const std::string &at_terminal,
                         const std::string &email = "amara@example.com", const std::string &pin = "1234") {
        // The approver signs in on the cashier's terminal, but the answer is used just for its
        // approval token. The refund itself is still posted with the cashier's own session.
        const HttpResponse answer =
            client.post("/auth/login", {{"email", email},
                                        {"password", pin},
                                        {"terminal_token", at_terminal},
                                        {"abilities", {"pos:refunds"}},
                                        {"refund_approval", {{"transaction_id", refund_id}, {"refund_of", of}}}});
        // value() throws on anything but an object, so both levels are checked first; a refused
        // login then yields an empty string instead of an exception.
        const Json data = answer.json.is_object() ? answer.json.value("data", Json()) : Json();
        return data.is_object() ? data.value("approval_token", "") : "";
    }

    // The same id and sale go into the body and into the login, because a token made for another
    // refund or sale counts as forged.
    Json approved(const std::string &id, const std::string &of, std::int64_t product, int quantity) {
        Json body = refund(id, of, product, quantity);
        body["approval_token"] = approval(id, of, terminal);
        return body;
    }

    // An unlisted id gives a null Json, which also answers true to empty(). Tests that expect no
    // flags therefore check for the 201 as well.
    Json flags_of(const std::string &id) {
        const auto row = listed(id);
        return row ? row->flag_records : Json();
    }

    // Names an approver but carries no proof, so it is booked with an approval flag whose reason
    // is "missing". Use approved() where that flag would disturb the test.
    Json refund(const std::string &id, const std::string &of, std::int64_t product, int quantity) {
        Json body = sale_body(id, product, quantity);
        body["is_refund"] = true;
        body["refund_of"] = of;
        body["approved_by"] = 1;  // the manager
        return body;
    }

    std::int64_t stock(std::int64_t id) {
        const Json catalogue = client.get("/products/all").json["data"];
        for (const Json &p : catalogue) {
            if (p["id"] == id) {
                return p["available_stock"].get<std::int64_t>();
            }
        }
        return -1;
    }

    // Searches the whole range of times, so a row is found whatever its sold_at. The result is a
    // copy: call again after a later post to see changed flags.
    std::optional<SaleRow> listed(const std::string &id) {
        const auto rows = server.call([](Server &s) { return s.store().sales_between(INT64_MIN, INT64_MAX); });
        for (const SaleRow &row : rows) {
            if (row.transaction_id == id) {
                return row;
            }
        }
        return std::nullopt;
    }

    static ServerConfig config_for(const std::string &db) {
        ServerConfig config = RunningServer::test_config();
        // A path the test knows lets the admin command open the same database as the server.
        config.db_path = db;
        return config;
    }

    // The order of these members matters: each is initialised from the ones above it, and
    // destruction in reverse ends the server before its directory goes.
    TempDir dir;
    std::string db;
    RunningServer server;
    HttpClient client;
    std::string terminal;
    std::string token;
};

TEST_F(Returns, ALineIsNeverReturnedBeyondWhatWasSoldCountingEarlierRefunds) {
    Json sale = sale_body("sale-1", 1, 3);
    sale["products"].push_back({{"id", 2}, {"quantity", 1}, {"price", 1200}, {"discount", 0}});
    // Three units of product 1 and one of product 2, all at 1200, come to 4800.
    sale["subtotal"] = sale["total"] = 4 * 1200;
    ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u);
    const std::int64_t after_sale = stock(1);

    ASSERT_EQ(client.post("/new-sale", refund("ref-1", "sale-1", 1, 2), token).status, 201u);
    EXPECT_EQ(stock(1), after_sale + 2) << "returned goods go back on the shelf";

    struct Case {
        const char *what;
        Json body;
    };
    // With 2 of 3 units back, one unit of product 1 is left. Product 3 was never on the sale, and
    // product 2 was sold once.
    const std::vector<Case> refused{
        {"two more where one is left", refund("ref-2", "sale-1", 1, 2)},
        {"a product the sale did not hold", refund("ref-3", "sale-1", 3, 1)},
        {"two of a product sold once", refund("ref-4", "sale-1", 2, 2)},
    };
    for (const Case &c : refused) {
        const HttpResponse answer = client.post("/new-sale", c.body, token);
        EXPECT_EQ(answer.status, 422u) << c.what << ": " << answer.body;
        EXPECT_TRUE(answer.json["errors"].contains("products")) << c.what << ": " << answer.body;
    }
    // Two lines of the same product count together.
    Json split = refund("ref-5", "sale-1", 1, 1);
    // Each line alone would fit the one unit left; together they ask for 2. The totals follow at 2
    // x 1200, so the quantity is what gets it refused.
    split["products"].push_back(split["products"][0]);
    split["subtotal"] = split["total"] = 2400;
    EXPECT_EQ(client.post("/new-sale", split, token).status, 422u);

    // What is left may still go back.
    EXPECT_EQ(client.post("/new-sale", refund("ref-6", "sale-1", 1, 1), token).status, 201u);
    EXPECT_EQ(client.post("/new-sale", refund("ref-7", "sale-1", 2, 1), token).status, 201u);
    // 2 units from ref-1 and 1 from ref-6. The refused refunds added nothing, and ref-7 returned
    // product 2.
    EXPECT_EQ(stock(1), after_sale + 3);
    const auto listing = listed("ref-1");
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->is_refund);
    EXPECT_EQ(listing->refund_of, "sale-1");
}

TEST_F(Returns, ARefundBeforeItsSaleIsHeldUnmatchedUntilTheSaleArrives) {
    // Sent with a valid approval, since the flags are compared as a whole below and "unmatched"
    // must be the only one.
    ASSERT_EQ(client.post("/new-sale", approved("ref-early", "sale-late", 1, 1), token).status, 201u);
    const auto before = listed("ref-early");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->flags, std::vector<std::string>{"unmatched"});

    // One unit is sold and the early refund has already returned it, so a second refund of one
    // unit exceeds the sale.
    ASSERT_EQ(client.post("/new-sale", sale_body("sale-late", 1, 1), token).status, 201u);
    EXPECT_TRUE(listed("ref-early")->flags.empty()) << "the flag clears when the sale arrives";
    // The early refund counts toward what the sale may still return.
    EXPECT_EQ(client.post("/new-sale", refund("ref-more", "sale-late", 1, 1), token).status, 422u);
}

TEST_F(Returns, ARefundNeedsTheRefundsAbilityOrAnApproverWhoHasIt) {
    // Two units, because two refunds of one unit are booked below. The 403 answers book nothing,
    // which leaves both the units and the id ref-a free for the next attempt.
    ASSERT_EQ(client.post("/new-sale", sale_body("sale-a", 1, 2), token).status, 201u);
    Json unapproved = refund("ref-a", "sale-a", 1, 1);
    unapproved.erase("approved_by");
    EXPECT_EQ(client.post("/new-sale", unapproved, token).status, 403u);
    Json by_cashier = refund("ref-a", "sale-a", 1, 1);
    by_cashier["approved_by"] = 3;  // Ngozi, a cashier
    EXPECT_EQ(client.post("/new-sale", by_cashier, token).status, 403u);
    Json by_supervisor = refund("ref-a", "sale-a", 1, 1);
    by_supervisor["approved_by"] = 4;  // Kemi, a supervisor
    EXPECT_EQ(client.post("/new-sale", by_supervisor, token).status, 201u);
    EXPECT_EQ(flags_of("ref-a").dump(), R"([{"approved_by":4,"flag":"approval","reason":"missing"}])")
        << "an approval without its token is booked and flagged";

    // Staff who hold the ability give refunds themselves.
    const HttpResponse manager = client.post(
        "/auth/login", {{"email", "amara@example.com"},
                        {"password", "1234"},
                        {"terminal_token", pair_terminal(server, client)},
                        {"abilities", {"pos:access", "pos:transactions", "pos:offline-sync", "pos:refunds"}}});
    ASSERT_EQ(manager.status, 200u) << manager.body;
    Json own = refund("ref-b", "sale-a", 1, 1);
    own.erase("approved_by");
    EXPECT_EQ(client.post("/new-sale", own, manager.json["data"]["token"].get<std::string>()).status, 201u);
    EXPECT_TRUE(flags_of("ref-b").empty()) << "no approval needed, none checked";
}

// All refunds of a sale pay back at most what it was paid, to the cent.
// Each case's refunds come in turn: the figures the terminal gives (the
// difference of the amounts returned so far) are taken; one cent more than
// is left, which rounding each refund alone gives, is refused.
TEST_F(Returns, RefundsOfASaleNeverPayBackMoreThanItWasPaid) {
    struct Step {
        double quantity;
        double line_discount, subtotal, discount_total, total;
        guint status;
        bool flagged;  // more than a cent off the rule: booked, and flagged refund_amount
    };
    struct Case {
        const char *what;
        std::int64_t product;
        double price, quantity, line_discount, subtotal, discount_total, total;
        std::vector<Step> refunds;
    };
    // Thirds: 29 / 3 rounds to 9.67, but three of those make 29.01, so the third is refused and
    // 9.66 completes 29.00. Order discount and tax: (9.99 - 1) x 1.075 gives 9.66; after 3.23
    // there is 6.43 left, so 6.44 is refused. Weighed: 0.75 x 4.99 gives 3.74; after 1.25 there is
    // 2.49 left, so 2.50 is refused. By then all 0.75 is back, and even 0.001 more is too much.
    std::vector<Case> cases{
        {"thirds of a line discount",
         1,
         10,
         3,
         1,
         29,
         0,
         29,
         {{1, 0.33, 9.67, 0, 9.67, 201, false},
          {1, 0.33, 9.67, 0, 9.67, 201, false},
          {1, 0.33, 9.67, 0, 9.67, 422, false},
          {1, 0.34, 9.66, 0, 9.66, 201, false}}},
        {"an order discount and 7.5 % tax, one back then two",
         2,
         3.33,
         3,
         0,
         9.99,
         1,
         9.66,
         {{1, 0, 3.33, 0.33, 3.23, 201, false},
          {2, 0, 6.66, 0.67, 6.44, 422, false},
          {2, 0, 6.66, 0.67, 6.43, 201, false}}},
        {"a weighed line back in part",
         61,
         4.99,
         0.75,
         0,
         3.74,
         0,
         3.74,
         {{0.25, 0, 1.25, 0, 1.25, 201, false},
          {0.5, 0, 2.5, 0, 2.5, 422, false},
          {0.5, 0, 2.49, 0, 2.49, 201, false},
          {0.001, 0, 0, 0, 0, 422, false}}},
    };
    // One unit's share is 9.67, so 10.00 is 0.33 off: booked and flagged. Adding 19.33 would make
    // 29.33 against 29 paid, which is refused, while 19.00 reaches exactly 29 and is booked with
    // the flag.
    cases.push_back(
        {"a line discount left out of a partial refund",
         1,
         10,
         3,
         1,
         29,
         0,
         29,
         {{1, 0, 10, 0, 10, 201, true}, {2, 0.67, 19.33, 0, 19.33, 422, false}, {2, 1, 19, 0, 19, 201, true}}});
    int n = 0;
    for (const Case &c : cases) {
        const std::string sale_id = "sale-" + std::to_string(++n);
        // sale_body takes whole quantities, so the line is built with 1 and then overwritten with
        // the case's figures, which may be fractions.
        Json sale = sale_body(sale_id, c.product, 1);
        sale["products"][0]["price"] = c.price;
        sale["products"][0]["quantity"] = c.quantity;
        sale["products"][0]["discount"] = c.line_discount;
        sale["subtotal"] = c.subtotal;
        sale["discount_total"] = c.discount_total;
        sale["total"] = c.total;
        ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u) << c.what;
        int k = 0;
        for (const Step &step : c.refunds) {
            const std::string id = sale_id + "-refund-" + std::to_string(++k);
            Json body = approved(id, sale_id, c.product, 1);
            body["products"][0]["price"] = c.price;
            body["products"][0]["quantity"] = step.quantity;
            body["products"][0]["discount"] = step.line_discount;
            body["subtotal"] = step.subtotal;
            body["discount_total"] = step.discount_total;
            body["total"] = step.total;
            const HttpResponse answer = client.post("/new-sale", body, token);
            EXPECT_EQ(answer.status, step.status) << c.what << ", refund " << k << ": " << answer.body;
            if (step.status == 201u) {
                const Json flags = flags_of(id);
                // Looks for this one flag among whatever others the refund carries, so an
                // unrelated flag does not decide the result.
                const bool flagged = std::any_of(flags.begin(), flags.end(),
                                                 [](const Json &flag) { return flag["flag"] == "refund_amount"; });
                EXPECT_EQ(flagged, step.flagged) << c.what << ", refund " << k << ": " << flags.dump();
            }
            if (step.status == 422u) {
                // The 0.001 step fails on quantity, as nothing is left to return; the other
                // refused steps fit the quantity and fail on money.
                EXPECT_TRUE(answer.json["errors"].contains(step.quantity > 0.001 ? "total" : "products"))
                    << c.what << ", refund " << k << ": " << answer.body;
            }
        }
    }
}

// The approval token proves the approver's PIN was checked for this refund
// at this terminal; anything else is booked and flagged for the shop.
TEST_F(Returns, AnApprovalTokenHoldsForItsOwnRefundAtItsOwnTerminalOnce) {
    // Six units for six refunds of one each, so no case can fail on quantity.
    Json sale = sale_body("sale-p", 1, 6);
    ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u);
    EXPECT_EQ(approval("ref-x", "sale-p", terminal, "ngozi@example.com", "1357"), "")
        << "a cashier's PIN earns no approval";

    const std::string good = approval("ref-ok", "sale-p", terminal);
    ASSERT_FALSE(good.empty());
    // Earned on a second terminal but sent with the first one's session, so the terminal in the
    // token does not match.
    const std::string elsewhere = approval("ref-far", "sale-p", pair_terminal(server, client));
    std::string forged = approval("ref-forged", "sale-p", terminal);
    // Picks '1' if the last character was '0' and '0' otherwise, so the token differs from the
    // real one in every case.
    forged.back() = forged.back() == '0' ? '1' : '0';

    struct Case {
        const char *id;
        std::string token;
        const char *reason;  // nothing when the approval checks out
    };
    // The order matters: ref-ok uses up the token first, so ref-again is reported as "reused",
    // although the token was also made for another refund.
    const std::vector<Case> cases{
        {"ref-ok", good, nullptr},
        {"ref-again", good, "reused"},
        {"ref-far", elsewhere, "forged"},
        {"ref-forged", forged, "forged"},
        {"ref-garbage", "not a token", "forged"},
        {"ref-none", "", "missing"},
    };
    for (const Case &c : cases) {
        Json body = refund(c.id, "sale-p", 1, 1);
        // An empty token leaves the field out altogether, which is the "missing" case.
        if (!c.token.empty()) {
            body["approval_token"] = c.token;
        }
        const HttpResponse answer = client.post("/new-sale", body, token);
        ASSERT_EQ(answer.status, 201u) << c.id << ": booked whatever its approval: " << answer.body;
        const Json flags = flags_of(c.id);
        if (c.reason == nullptr) {
            EXPECT_TRUE(flags.empty()) << c.id << ": " << flags.dump();
        } else {
            ASSERT_EQ(flags.size(), 1u) << c.id << ": " << flags.dump();
            EXPECT_EQ(flags[0]["flag"], "approval") << c.id;
            EXPECT_EQ(flags[0]["reason"], c.reason) << c.id;
        }
    }
    const AdminRun listing = admin({"sales", "--db", db, "--flagged"});
    EXPECT_NE(listing.out.find("approval: the refund named staff 1 as its approver but carried an approval token "
                               "already used by another refund"),
              std::string::npos)
        << listing.out << listing.err;
    // The report counts them on the days they were booked (a run may cross midnight).
    std::set<std::string> days;
    for (const Case &c : cases) {
        days.insert(local_date(listed(c.id)->sold_at));
    }
    std::int64_t unproved = 0;
    for (const std::string &day : days) {
        const AdminRun report = admin({"report", "--format", "json", "--date", day, "--db", db});
        // The default of -100 makes a report without this figure pull the sum far below 5 instead
        // of passing as a zero.
        unproved += Json::parse(report.out).value("unproved_approvals", std::int64_t{-100});
    }
    // Every case but ref-ok: one reused, three forged and one missing.
    EXPECT_EQ(unproved, 5);
}

// The clock is a plain function without captures, so its time lives in a global. It is atomic
// because the server may read it while the test changes it.
std::atomic<std::int64_t> approval_now{0};
std::int64_t approval_clock() { return approval_now.load(); }

TEST_F(Returns, AnApprovalIsGoodForTenMinutesOfTheRefundsTime) {
    approval_now = wall_clock();
    server.call([](Server &s) { return s.services().clock = approval_clock; });
    ASSERT_EQ(client.post("/new-sale", sale_body("sale-t", 1, 3), token).status, 201u);
    const std::string soon = approval("ref-soon", "sale-t", terminal);
    const std::string late = approval("ref-late", "sale-t", terminal);
    // Both tokens were issued at the same moment. The clock now stands one second before the
    // limit, and the later step of 2 puts it one second past.
    approval_now += kApprovalSeconds - 1;
    Json in_time = refund("ref-soon", "sale-t", 1, 1);
    in_time["approval_token"] = soon;
    ASSERT_EQ(client.post("/new-sale", in_time, token).status, 201u);
    EXPECT_TRUE(flags_of("ref-soon").empty()) << flags_of("ref-soon").dump();
    approval_now += 2;
    Json too_late = refund("ref-late", "sale-t", 1, 1);
    too_late["approval_token"] = late;
    ASSERT_EQ(client.post("/new-sale", too_late, token).status, 201u);
    const Json flags = flags_of("ref-late");
    ASSERT_EQ(flags.size(), 1u) << flags.dump();
    EXPECT_EQ(flags[0]["reason"], "expired");
}

// Shares of a sale's cents are exact, halves away from zero, for any amount
// the sale post takes (up to 10^14 cents over 10^7 thousandths).
TEST(RefundAmounts, ShareCentsExactly) {
    struct Case {
        std::int64_t cents, part, whole, expected;
    };
    // 100 x 2 / 3 = 66.67 gives 67; 5 / 2 = 2.5 gives 3, and -2.5 gives -3. A part above the whole
    // is capped: 4 of 3 gives 100, not 133. In the largest case the product is near 10^21, beyond
    // a 64-bit integer, so multiplying in plain std::int64_t would overflow.
    for (const Case &c : {Case{100, 1, 3, 33}, Case{100, 2, 3, 67}, Case{5, 1, 2, 3}, Case{-5, 1, 2, -3},
                          Case{374, 250, 750, 125}, Case{100, 0, 3, 0}, Case{100, 4, 3, 100},
                          Case{100'000'000'000'000, 9'999'999, 10'000'000, 99'999'990'000'000},
                          Case{99'999'999'999'999, 1, 2, 50'000'000'000'000}}) {
        EXPECT_EQ(share_cents(c.cents, c.part, c.whole), c.expected) << c.cents << " x " << c.part << " / " << c.whole;
    }
}

// A refund made offline and sent later is judged by when it was made.
TEST(RefundApproval, IsCheckedAgainstTheRefundsOwnTime) {
    const ApprovalSubject subject{1, 7, "ref-1", "sale-1"};
    const std::string token = approval_token("secret", subject, 1'000'000);
    struct Case {
        std::int64_t at;
        ApprovalCheck expected;
    };
    // Both ends are inclusive. The slack before the time of issue allows for a refund whose clock
    // runs slightly behind.
    for (const Case &c :
         {Case{1'000'000, ApprovalCheck::valid}, Case{1'000'000 + kApprovalSeconds, ApprovalCheck::valid},
          Case{1'000'000 + kApprovalSeconds + 1, ApprovalCheck::expired},
          Case{1'000'000 - kApprovalClockSlack, ApprovalCheck::valid},
          Case{1'000'000 - kApprovalClockSlack - 1, ApprovalCheck::expired}}) {
        EXPECT_EQ(check_approval("secret", token, subject, c.at).check, c.expected) << c.at;
    }
    EXPECT_EQ(check_approval("another secret", token, subject, 1'000'000).check, ApprovalCheck::forged);
    // Each entry changes one field of the subject, which shows that all four are bound into the
    // token.
    for (const ApprovalSubject &other :
         {ApprovalSubject{2, 7, "ref-1", "sale-1"}, ApprovalSubject{1, 8, "ref-1", "sale-1"},
          ApprovalSubject{1, 7, "ref-2", "sale-1"}, ApprovalSubject{1, 7, "ref-1", "sale-2"}}) {
        EXPECT_EQ(check_approval("secret", token, other, 1'000'000).check, ApprovalCheck::forged) << other.refund;
    }
    EXPECT_EQ(check_approval("secret", "", subject, 1'000'000).check, ApprovalCheck::missing);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
