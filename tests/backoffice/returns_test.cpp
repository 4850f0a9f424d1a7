// Refunds against a sale: the limit of what may be returned, refunds that
// arrive before their sale, the approval they need and the stock they return.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

class Returns : public ::testing::Test {
protected:
    // Tunde is a cashier: his refunds need the approval of staff who may give them.
    Returns()
        : client(server.base_url()),
          token(sign_in(client, pair_terminal(server, client), "tunde@example.com", "2580")) {}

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

    std::optional<SaleRow> listed(const std::string &id) {
        const auto rows = server.call([](Server &s) { return s.store().sales_between(INT64_MIN, INT64_MAX); });
        for (const SaleRow &row : rows) {
            if (row.transaction_id == id) {
                return row;
            }
        }
        return std::nullopt;
    }

    RunningServer server;
    HttpClient client;
    std::string token;
};

TEST_F(Returns, ALineIsNeverReturnedBeyondWhatWasSoldCountingEarlierRefunds) {
    Json sale = sale_body("sale-1", 1, 3);
    sale["products"].push_back({{"id", 2}, {"quantity", 1}, {"price", 1200}, {"discount", 0}});
    sale["subtotal"] = sale["total"] = 4 * 1200;
    ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u);
    const std::int64_t after_sale = stock(1);

    ASSERT_EQ(client.post("/new-sale", refund("ref-1", "sale-1", 1, 2), token).status, 201u);
    EXPECT_EQ(stock(1), after_sale + 2) << "returned goods go back on the shelf";

    struct Case {
        const char *what;
        Json body;
    };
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
    split["products"].push_back(split["products"][0]);
    split["subtotal"] = split["total"] = 2400;
    EXPECT_EQ(client.post("/new-sale", split, token).status, 422u);

    // What is left may still go back.
    EXPECT_EQ(client.post("/new-sale", refund("ref-6", "sale-1", 1, 1), token).status, 201u);
    EXPECT_EQ(client.post("/new-sale", refund("ref-7", "sale-1", 2, 1), token).status, 201u);
    EXPECT_EQ(stock(1), after_sale + 3);
    const auto listing = listed("ref-1");
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->is_refund);
    EXPECT_EQ(listing->refund_of, "sale-1");
}

TEST_F(Returns, ARefundBeforeItsSaleIsHeldUnmatchedUntilTheSaleArrives) {
    ASSERT_EQ(client.post("/new-sale", refund("ref-early", "sale-late", 1, 1), token).status, 201u);
    const auto before = listed("ref-early");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->flags, std::vector<std::string>{"unmatched"});

    ASSERT_EQ(client.post("/new-sale", sale_body("sale-late", 1, 1), token).status, 201u);
    EXPECT_TRUE(listed("ref-early")->flags.empty()) << "the flag clears when the sale arrives";
    // The early refund counts toward what the sale may still return.
    EXPECT_EQ(client.post("/new-sale", refund("ref-more", "sale-late", 1, 1), token).status, 422u);
}

TEST_F(Returns, ARefundNeedsTheRefundsAbilityOrAnApproverWhoHasIt) {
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
}

}  // namespace
}  // namespace tarvik::backoffice::testing
