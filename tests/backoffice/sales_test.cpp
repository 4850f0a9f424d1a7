// The sale post: recording, idempotent re-sends, stock and refusals.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Gives each test its own running server, one HTTP client and a session token from a freshly
// paired terminal. Tests post sales over HTTP and then read the result back from the catalogue,
// from a test route or straight from the store, so an answer and its effect are checked apart.
// Stock figures such as 48 for product 1 come from the demo data and hold because no other test
// shares the server.
class Sales : public ::testing::Test {
protected:
    // Pairing has to come before sign-in, because the terminal key that pairing returns is part of
    // the login. The token belongs to that one terminal.
    Sales() : client(server.base_url()), token(sign_in(client, pair_terminal(server, client))) {}

    // Returned by value: the response that holds the list is gone once this returns.
    Json catalogue() { return client.get("/products/all").json["data"]; }

    // Fetches the catalogue again on each call, so a figure read after a post includes that post.
    // An id that is not listed gives a JSON null.
    Json product(std::int64_t id) {
        for (const Json &p : catalogue()) {
            if (p["id"] == id) {
                return p;
            }
        }
        return nullptr;
    }

    // Declaration order matters: members are built from top to bottom, so the server runs before
    // the client takes its address and both exist before the token is fetched. Teardown goes the
    // other way.
    RunningServer server;
    HttpClient client;
    std::string token;
};

TEST_F(Sales, TheSameTransactionIdTwiceIsOneSaleAndA409) {
    const HttpResponse first = client.post("/new-sale", sale_body("tx-1", 1, 2), token);
    ASSERT_EQ(first.status / 100, 2u) << first.body;
    EXPECT_EQ(first.json["success"], true);

    // A queued re-send carries its bookkeeping too; it is still the same sale.
    Json resend = sale_body("tx-1", 1, 2);
    // These two fields differ from the first copy and must not count as other content; otherwise
    // the re-send would be refused without `already_processed`, as a conflicting copy is.
    resend["attempts"] = 3;
    resend["state"] = "pending";
    const HttpResponse second = client.post("/new-sale", resend, token);
    EXPECT_EQ(second.status, 409u);
    EXPECT_EQ(second.json["already_processed"], true);
    EXPECT_FALSE(second.json.value("message", "").empty());

    // `arrivals` counts posts, repeats included, while `data` holds booked sales: two arrivals and
    // one row prove that the second post came in and was dropped.
    const Json sales = client.send("GET", "/_test/sales").json;
    EXPECT_EQ(sales["arrivals"]["tx-1"], 2);
    ASSERT_EQ(sales["data"].size(), 1u);
    EXPECT_EQ(sales["data"][0]["recorded"], true);
    EXPECT_EQ(sales["data"][0]["sale"]["state"], "fresh") << "the first copy is the one kept";
    EXPECT_EQ(product(1)["available_stock"], 48 - 2) << "stock is debited once";
}

// Each terminal numbers its own sales: another terminal's sale under the
// same id is a sale of its own, not a repeat to drop.
TEST_F(Sales, TwoTerminalsPostingTheSameTransactionIdBothKeepTheirSale) {
    const std::string other = sign_in(client, pair_terminal(server, client), "tunde@example.com", "2580");
    Json small = sale_body("tx-same", 1, 1);
    ASSERT_EQ(client.post("/new-sale", small, token).status, 201u);
    // Three units against one, so the two bodies differ. If ids were shared between terminals,
    // this post would meet a booked id with other content and get 409 instead of 201.
    Json large = sale_body("tx-same", 1, 3);
    large["user_id"] = 2;
    const HttpResponse answer = client.post("/new-sale", large, other);
    ASSERT_EQ(answer.status, 201u) << answer.body;
    EXPECT_EQ(client.post("/new-sale", large, other).json["already_processed"], true) << "and a repeat stays one";

    // The range runs from 0 to the largest 64-bit value, so no sale is left out because of its
    // time.
    const auto sales = server.call([](Server &s) { return s.store().sales_between(0, INT64_MAX); });
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_NE(sales[0].terminal, sales[1].terminal);
    // The store counts in cents: (1 x 1200 + 3 x 1200) x 100 = 480000. Adding the two totals keeps
    // the check independent of the order of the rows.
    EXPECT_EQ(sales[0].total_cents + sales[1].total_cents, (1200 + 3600) * 100);
    // 1 + 3 units leave 44. Had the repeat been booked too, 41 would be left.
    EXPECT_EQ(product(1)["available_stock"], 48 - 4);
}

// Other content under an id the terminal already booked is neither a repeat
// (the terminal would drop it) nor a new sale: it is refused without
// `already_processed`, so the terminal keeps it, and kept aside for the shop,
// once however often it comes.
TEST_F(Sales, OtherContentUnderABookedIdIsRefusedKeptAsideAndFlagged) {
    const Json stock_before = product(2)["available_stock"];
    ASSERT_EQ(client.post("/new-sale", sale_body("tx-9", 1, 1), token).status, 201u);
    // Same id, but another product and quantity. Product 2 appears in this copy alone, so its
    // stock shows whether the refused copy had any effect.
    const Json other = sale_body("tx-9", 2, 5);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HttpResponse answer = client.post("/new-sale", other, token);
        EXPECT_EQ(answer.status, 409u);
        EXPECT_FALSE(answer.json.contains("already_processed")) << answer.body;
        EXPECT_FALSE(answer.json.value("message", "").empty());
    }
    const auto sales = server.call([](Server &s) { return s.store().sales_between(0, INT64_MAX); });
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].total_cents, 120000) << "the booked sale stands";
    // Compares the whole list, so three refusals must leave one flag and not three.
    EXPECT_EQ(sales[0].flags, std::vector<std::string>({"conflicting_copy"}));
    const auto kept = server.call([](Server &s) {
        // An aggregate query gives one row even when nothing matches, so a single step is enough.
        // With a count of 1, MIN(payload) is simply that row's payload.
        auto q = s.store().prepare("SELECT COUNT(*), MIN(payload) FROM sale_conflicts WHERE transaction_id = 'tx-9'");
        q.step();
        return std::pair(q.integer(0), q.text(1));
    });
    EXPECT_EQ(kept.first, 1);
    // Compared as parsed JSON, so key order and spacing in the stored text do not matter.
    EXPECT_EQ(Json::parse(kept.second), other);
    EXPECT_EQ(product(2)["available_stock"], stock_before) << "the copy kept aside takes no stock";
}

// Stock and `sold` part ways once stock runs out. 8 - 3 leaves 5; the next 20 would give -15 and
// is held at 0, while `sold` takes both quantities in full: 3 + 20 = 23.
TEST_F(Sales, StockIsDebitedButNeverBelowZero) {
    const Json before = product(4);  // Malt Drink, 8 in stock
    ASSERT_EQ(before["available_stock"], 8);
    ASSERT_EQ(client.post("/new-sale", sale_body("tx-a", 4, 3), token).status, 201u);
    EXPECT_EQ(product(4)["available_stock"], 5);
    // Sold offline while the stock ran out: recorded, stock stays at 0.
    ASSERT_EQ(client.post("/new-sale", sale_body("tx-b", 4, 20), token).status, 201u);
    const Json after = product(4);
    EXPECT_EQ(after["available_stock"], 0);
    EXPECT_EQ(after["sold"], 23);
}

TEST_F(Sales, ASoldLabelIsMarkedSold) {
    // Stays null unless a product with labels turns up, which the is_object() check below relies
    // on. Taking the first such product avoids tying the test to an id.
    Json labelled;
    for (const Json &p : catalogue()) {
        if (p.contains("labels")) {
            labelled = p;
            break;
        }
    }
    ASSERT_TRUE(labelled.is_object());
    const Json label = labelled["labels"][0];
    Json body = sale_body("tx-label", labelled["id"].get<std::int64_t>(), 1);
    // The outer braces make a list and the inner pairs one object in it. The label's product is
    // also the product sold, which is what sets it apart from the stray label further down.
    body["labels"] = {{{"id", label["id"]},
                       {"uuid", label["uuid"]},
                       {"status", label["status"]},
                       {"code", label["uuid"]},
                       {"product_id", labelled["id"]},
                       {"scanned_at", 1765000000000}}};
    ASSERT_EQ(client.post("/new-sale", body, token).status, 201u);
    EXPECT_EQ(product(labelled["id"].get<std::int64_t>())["labels"][0]["status"], "sold");

    // A label of a product the sale does not hold (or no label at all) is
    // flagged, and stays as it was.
    const Json other = labelled["labels"][1];
    // Sells product 1, so the test needs the labelled product to be a different one with at least
    // two labels. Index 1 is used because label 0 has just been sold.
    Json stray = sale_body("tx-stray-label", 1, 1);
    stray["labels"] = {{{"uuid", other["uuid"]}}, {{"uuid", "#L-unknown"}}};
    const HttpResponse answer = client.post("/new-sale", stray, token);
    ASSERT_EQ(answer.status, 201u) << answer.body;
    // One flag for each label that did not fit, in a sale that is still booked: a label problem
    // does not cost the shop the sale.
    EXPECT_EQ(answer.json["data"]["flags"], Json({"label", "label"}));
    EXPECT_EQ(product(labelled["id"].get<std::int64_t>())["labels"][1]["status"], "available");
}

TEST_F(Sales, MalformedSalesAreRefusedWithAMessage) {
    // The body is raw text so that broken JSON can be sent too. A null `error_field` means that no
    // entry in `errors` is expected.
    struct Case {
        const char *what;
        std::string body;
        guint status;
        const char *error_field;
    };
    // Starts from a complete sale and changes one field, so a refusal can be traced to that field.
    // A null value removes the field, so this helper cannot send an explicit null.
    auto with = [](const char *field, const Json &value) {
        Json body = sale_body("tx-bad");
        if (value.is_null()) {
            body.erase(field);
        } else {
            body[field] = value;
        }
        return body.dump();
    };
    // 400 is for text that is not taken as JSON at all, including 200 nested lists, which are well
    // formed but too deep. 422 is for JSON that was read but does not describe a sale. Product
    // errors are keyed by position from zero, as in `products.0.id`. The long name has 3 + 1 + 300
    // = 304 characters; a count that stopped at the NUL would see 3 and let it pass.
    const std::vector<Case> cases{
        {"not JSON", "{\"transaction_id\":", 400, nullptr},
        {"empty body", "", 400, nullptr},
        {"a list", "[1,2]", 422, nullptr},
        {"nested too deep", std::string(200, '[') + std::string(200, ']'), 400, nullptr},
        {"no transaction id", with("transaction_id", nullptr), 422, "transaction_id"},
        {"transaction id not text", with("transaction_id", Json::object()), 422, "transaction_id"},
        {"unknown payment method", with("payment_method", "cheque"), 422, "payment_method"},
        {"no products", with("products", Json::array()), 422, "products"},
        {"total not a number", with("total", "12"), 422, "total"},
        {"zero quantity", with("products", {{{"id", 1}, {"quantity", 0}}}), 422, "products.0.quantity"},
        {"negative price", with("products", {{{"id", 1}, {"quantity", 1}, {"price", -5}}}), 422, "products.0.price"},
        {"unknown product", with("products", {{{"id", 99999}, {"quantity", 1}, {"price", 1200}}}), 422,
         "products.0.id"},
        {"customer name not text", with("customer_name", 42), 422, "customer_name"},
        // Characters are counted whole: a NUL does not end the count.
        {"customer name too long behind a NUL",
         with("customer_name", std::string("Ann") + '\0' + std::string(300, 'x')), 422, "customer_name"},
    };
    for (const Case &c : cases) {
        const HttpResponse answer = client.post_text("/new-sale", c.body, token);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_FALSE(answer.json.value("message", "").empty()) << c.what;
        if (c.error_field != nullptr) {
            EXPECT_TRUE(answer.json["errors"].contains(c.error_field)) << c.what << ": " << answer.body;
        }
    }
    EXPECT_EQ(product(1)["available_stock"], 48) << "refused sales change nothing";
    // An id sent as numeric text still names the product, as the terminal allows.
    EXPECT_EQ(client.post_text("/new-sale", with("products", {{{"id", "1"}, {"quantity", 1}, {"price", 1200}}}), token)
                  .status,
              201u);
}

// Separates the two refusals: 401 when there is no session, 403 when there is one that lacks the
// ability to post sales.
TEST_F(Sales, NeedsASessionThatMayTransact) {
    EXPECT_EQ(client.post("/new-sale", sale_body("tx-anon")).status, 401u);
    // The same staff member can post sales with a fuller session, as the two-terminal test shows,
    // so the 403 comes from the abilities asked for here and not from the account.
    Json limited = {{"email", "tunde@example.com"},
                    {"password", "2580"},
                    {"terminal_token", pair_terminal(server, client)},
                    {"abilities", {"pos:access"}}};
    const std::string viewer = client.post("/auth/login", limited).json["data"].value("token", "");
    ASSERT_FALSE(viewer.empty());
    const HttpResponse refused = client.post("/new-sale", sale_body("tx-viewer"), viewer);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_FALSE(refused.json.value("message", "").empty());
}

// Uses no fixture, because the first request has to go out without any sign-in.
TEST(Catalogue, DemoProductsCarryTheFieldsTheTerminalReads) {
    RunningServer server;
    HttpClient client(server.base_url());
    const HttpResponse answer = client.get("/products/all");
    ASSERT_EQ(answer.status, 200u) << "the catalogue loads before anyone signs in";
    const Json &list = answer.json["data"];
    ASSERT_GE(list.size(), 50u);
    std::set<std::string> categories;
    int sold_out = 0, low = 0, labelled = 0, packed = 0;
    for (const Json &p : list) {
        EXPECT_TRUE(p["id"].is_number_integer());
        EXPECT_TRUE(p["name"].is_string());
        EXPECT_EQ(p["uuid"].get<std::string>().front(), '#');
        EXPECT_TRUE(p["sale_price"].is_number());
        EXPECT_TRUE(p["available_stock"].is_number());
        EXPECT_TRUE(p["emoji"].is_string());
        categories.insert(p["category"].get<std::string>());
        sold_out += p["available_stock"] == 0;
        // Low means 1 to 10 in stock. Zero is left to `sold_out`, so no product counts in both.
        low += p["available_stock"].get<int>() > 0 && p["available_stock"].get<int>() <= 10;
        // `labels` and `sale_units` are optional. The contains() test must come first, because
        // indexing a const Json with a key it does not have is undefined.
        if (p.contains("labels")) {
            ++labelled;
            EXPECT_EQ(p["labels"][0]["uuid"].get<std::string>().front(), '#');
            EXPECT_TRUE(p["labels"][0].contains("status"));
        }
        if (p.contains("sale_units")) {
            ++packed;
            for (const char *field : {"code", "label", "quantity"}) {
                EXPECT_TRUE(p["sale_units"][0].contains(field));
            }
        }
    }
    // An exact count: adding or dropping a demo category means changing this number as well.
    EXPECT_EQ(categories.size(), 7u);
    EXPECT_EQ(categories.count("Fresh Produce"), 1u) << "the goods sold by weight or measure";
    // The other tests and the terminal's screens need each kind of product, so the demo data must
    // keep at least one of each.
    EXPECT_GT(sold_out, 0);
    EXPECT_GT(low, 0);
    EXPECT_GT(labelled, 0);
    EXPECT_GT(packed, 0);
    // A token that is presented must be valid, even here.
    EXPECT_EQ(client.get("/products/all", "stale-token").status, 401u);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
