// What a sale must add up to before it is taken, and what an offline
// terminal may send that is taken with a flag instead of refused.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Posts sales to a running server and checks which of two ways each one goes: refused with 422 and
// an error keyed by the field, or taken with 201 and a list of flags. The fixture's bodies start
// from the live catalogue price, so a sale is sound until a test changes it, and the change alone
// explains the answer. Stock and the booked store are read back to show what a post really did.
// The last test starts its own server on a database file, which the command line tool reads after
// that server has stopped.
class SaleChecks : public ::testing::Test {
protected:
    SaleChecks() : client(server.base_url()), token(sign_in(client, pair_terminal(server, client))) {}

    // Fetches the catalogue on every call, so the stock in the result is current. An unknown id
    // gives a null Json.
    Json product(std::int64_t id) {
        const Json catalogue = client.get("/products/all").json["data"];
        for (const Json &p : catalogue) {
            if (p["id"] == id) {
                return p;
            }
        }
        return nullptr;
    }

    // A sale of product 1 at its catalogue price, as the terminal builds it.
    Json body(const std::string &transaction_id, int quantity = 2) {
        // The price is read from the server because a sale at any other price is flagged as
        // price_differs.
        const double price = product(1)["sale_price"].get<double>();
        Json sale = sale_body(transaction_id, 1, quantity);
        sale["products"][0]["price"] = price;
        sale["subtotal"] = price * quantity;
        sale["total"] = price * quantity;
        return sale;
    }

    // Declared in the order they depend on each other: the client needs the server's address, and
    // the token needs both.
    RunningServer server;
    HttpClient client;
    std::string token;
};

TEST_F(SaleChecks, BodiesThatCannotBeRealAreRefusedNamingTheField) {
    struct Case {
        const char *what;
        const char *field;
        std::function<void(Json &)> change;
    };
    // Each change breaks one rule of an otherwise sound sale, and the field is the key expected
    // under "errors".
    const std::vector<Case> cases{
        {"total far below the lines", "total", [](Json &b) { b["total"] = 1; }},
        {"subtotal not the lines' sum", "subtotal", [](Json &b) { b["subtotal"] = 1; }},
        {"negative total", "total", [](Json &b) { b["total"] = -5; }},
        {"discount total above the subtotal", "discount_total",
         [](Json &b) { b["discount_total"] = b["subtotal"].get<double>() * 2; }},
        {"total above twice what is left after the discount", "total",
         [](Json &b) { b["total"] = b["subtotal"].get<double>() * 3; }},
        {"a refund", "is_refund", [](Json &b) { b["is_refund"] = true; }},
        {"a receipt number of 0", "sequence", [](Json &b) { b["sequence"] = 0; }},
        {"a receipt number as a fraction", "sequence", [](Json &b) { b["sequence"] = 2.5; }},
        {"a chain that is not 64 hex digits", "chain", [](Json &b) { b["chain"] = std::string(64, 'G'); }},
        {"a million units", "products.0.quantity", [](Json &b) { b["products"][0]["quantity"] = 1000000; }},
        {"a quantity as text", "products.0.quantity", [](Json &b) { b["products"][0]["quantity"] = "2"; }},
        {"a fraction of a product sold by the piece", "products",
         [](Json &b) {
             // Subtotal and total are moved along with the quantity, so the sums still agree and
             // only the fraction itself can be refused.
             b["products"][0]["quantity"] = 1.5;
             b["subtotal"] = b["products"][0]["price"].get<double>() * 1.5;
             b["total"] = b["subtotal"];
         }},
        {"a quantity with four decimals", "products.0.quantity",
         [](Json &b) { b["products"][0]["quantity"] = 1.2345; }},
        {"a price of 1e308", "products.0.price", [](Json &b) { b["products"][0]["price"] = 1e308; }},
        {"a discount of 1e308", "products.0.discount", [](Json &b) { b["products"][0]["discount"] = 1e308; }},
        {"a 900 kB customer name", "customer_name", [](Json &b) { b["customer_name"] = std::string(900 * 1024, 'x'); }},
        {"an empty transaction id", "transaction_id", [](Json &b) { b["transaction_id"] = ""; }},
        {"a blank transaction id", "transaction_id", [](Json &b) { b["transaction_id"] = " "; }},
        {"a NUL transaction id", "transaction_id", [](Json &b) { b["transaction_id"] = std::string(1, '\0'); }},
    };
    const Json before = product(1);
    for (const Case &c : cases) {
        // The body is built anew for each case, so no change leaks into the next. The id can be
        // repeated because a refused sale is not booked.
        Json sale = body("tx-refused");
        c.change(sale);
        const HttpResponse answer = client.post("/new-sale", sale, token);
        EXPECT_EQ(answer.status, 422u) << c.what << ": " << answer.body.substr(0, 300);
        EXPECT_TRUE(answer.json["errors"].contains(c.field)) << c.what << ": " << answer.body.substr(0, 300);
        EXPECT_FALSE(answer.json.value("message", "").empty()) << c.what;
    }
    EXPECT_EQ(product(1)["available_stock"], before["available_stock"]) << "refused sales change no stock";
}

TEST_F(SaleChecks, TheTerminalsOwnArithmeticIsAccepted) {
    // Three lines at prices that binary floating point cannot hold exactly,
    // an order discount of 7.5 % and a 7.5 % tax, summed unrounded as the
    // terminal does; a queued copy carries its bookkeeping too.
    const double prices[] = {0.1, 0.2, 19.99};
    const int quantities[] = {3, 7, 11};
    Json sale = sale_body("tx-float", 1, 1);
    sale["products"] = Json::array();
    double subtotal = 0;
    for (int i = 0; i < 3; ++i) {
        sale["products"].push_back({{"id", i + 1}, {"quantity", quantities[i]}, {"price", prices[i]}, {"discount", 0}});
        // Adds up to about 221.59: 0.3 + 1.4 + 219.89, with whatever error the doubles carry.
        subtotal += prices[i] * quantities[i];
    }
    const double discount_total = subtotal * 7.5 / 100;
    sale["subtotal"] = subtotal;
    sale["discount_total"] = discount_total;
    // About 204.97075 after the discount and 220.34356 with tax. Amounts with more than two
    // decimals have to pass, so the server's comparison needs some tolerance.
    sale["total"] = subtotal - discount_total + (subtotal - discount_total) * 0.075;
    // A queue's own bookkeeping, which a re-sent sale still carries; it must not get the sale
    // refused.
    sale["created_at"] = 1765000000000;
    sale["attempts"] = 2;
    sale["last_attempt_at"] = 1765000060000;
    sale["error_status"] = nullptr;
    sale["state"] = "unresolved";
    const HttpResponse answer = client.post("/new-sale", sale, token);
    EXPECT_EQ(answer.status, 201u) << answer.body;
}

TEST_F(SaleChecks, LineDiscountsAreChargedAndTheTotalIsRecomputedWithTheBookedStoresTax) {
    // Store 2 of the demo has a tax rate of 7.5 %. Two units at the
    // catalogue price less a line discount of 10.
    const double price = product(1)["sale_price"].get<double>();
    const double lines = price * 2 - 10;
    // Multiplying by 107.5 gives the taxed amount in cents, which is rounded and turned back: 100
    // becomes 10750, then 107.50.
    const auto taxed = [](double amount) { return std::round(amount * 107.5) / 100; };
    struct Case {
        const char *what;
        Json store_id;
        double subtotal;
        double total;
        std::vector<std::string> flags;
        // 0 stands for the store of the terminal, which is found out below by booking a sale.
        std::int64_t booked_store;
    };
    // Ignoring the line discount of 10 makes the total 10.75 too high once taxed, which earns the
    // "total" flag. The older subtotal is accepted as it is and adds no flag of its own. An
    // unknown store falls back to the terminal's, and there the untaxed total is right.
    const std::vector<Case> cases{
        {"the store's tax on the charged lines", 2, lines, taxed(lines), {}, 2},
        {"a total that kept the line discount", 2, lines, taxed(price * 2), {"total"}, 2},
        {"an older terminal's subtotal before line discounts", 2, price * 2, taxed(price * 2), {"total"}, 2},
        {"a store the business does not have", 999, lines, lines, {"store"}, 0},
    };
    const auto booked = [&](const std::string &id) {
        return server.call([&](Server &s) {
            // Tells two cases apart: a sale booked without a store gives 0, a sale that is not
            // there gives -1.
            auto row = s.store().prepare("SELECT COALESCE(store_id, 0) FROM sales WHERE transaction_id = ?");
            row.bind(1, std::string_view(id));
            return row.step() ? row.integer(0) : -1;
        });
    };
    const std::int64_t terminal_store = [&] {
        Json plain = body("tx-home");
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // lambda that returns one.
        EXPECT_EQ(client.post("/new-sale", plain, token).status, 201u);
        return booked("tx-home");
    }();
    int n = 0;
    for (const Case &c : cases) {
        Json sale = body("tx-line-" + std::to_string(n++));
        sale["products"][0]["discount"] = 10;
        sale["store_id"] = c.store_id;
        sale["subtotal"] = c.subtotal;
        sale["total"] = c.total;
        const HttpResponse answer = client.post("/new-sale", sale, token);
        ASSERT_EQ(answer.status, 201u) << c.what << ": " << answer.body;
        // An empty list of flags becomes an empty JSON array here, so "no flags" is compared as
        // strictly as the others.
        EXPECT_EQ(answer.json["data"]["flags"], Json(c.flags)) << c.what;
        EXPECT_EQ(booked(sale["transaction_id"]), c.booked_store != 0 ? c.booked_store : terminal_store) << c.what;
    }
}

TEST_F(SaleChecks, OfflineSalesAreTakenWithFlagsAndListedByTheCommand) {
    g_autofree char *dir = g_dir_make_tmp("backoffice-flags-XXXXXX", nullptr);
    const std::string db = std::string(dir) + "/shop.db";
    {
        // This scope ends the server before the command opens the database and before the files
        // are deleted.
        ServerConfig config = RunningServer::test_config();
        config.db_path = db;
        RunningServer shop(config);
        HttpClient terminal(shop.base_url());
        const std::string shop_token = sign_in(terminal, pair_terminal(shop, terminal));

        // Yesterday's price, five more units than the 8 in stock, and a line
        // discount larger than the line: all really happened at the counter.
        Json sale = sale_body("tx-offline", 4, 13);
        // 13 x 100 = 1300, so the subtotal agrees with the lines before the discount; the 2000
        // taken off is more than the line itself.
        sale["products"][0]["price"] = 100;
        sale["products"][0]["discount"] = 2000;
        sale["subtotal"] = 1300;
        sale["total"] = 1300;
        const HttpResponse taken = terminal.post("/new-sale", sale, shop_token);
        ASSERT_EQ(taken.status, 201u) << taken.body;
        // The line discount takes the line to 0, so the total of 1300 is not
        // what the lines come to.
        EXPECT_EQ(taken.json["data"]["flags"], Json({"price_differs", "line_discount", "over_stock", "total"}));
        // A sale that matches the catalogue carries no flag.
        Json plain = sale_body("tx-plain", 1, 1);
        // Uses this server's catalogue, not the fixture's: product() would ask the other server.
        const double price = [&] {
            const Json catalogue = terminal.get("/products/all").json["data"];
            for (const Json &p : catalogue) {
                if (p["id"] == 1) {
                    return p["sale_price"].get<double>();
                }
            }
            return 0.0;
        }();
        plain["products"][0]["price"] = price;
        plain["subtotal"] = price;
        plain["total"] = price;
        const HttpResponse clean = terminal.post("/new-sale", plain, shop_token);
        ASSERT_EQ(clean.status, 201u) << clean.body;
        EXPECT_TRUE(clean.json["data"]["flags"].empty());
    }
    // The list ends in nullptr, as g_spawn_sync requires. With the default flags, the first entry
    // has to be a path to the program, because PATH is not searched.
    const char *argv[] = {TARVIK_BACKOFFICE_EXE, "sales",    "export", "--db", db.c_str(),
                          "--flagged",           "--format", "text",   nullptr};
    g_autofree char *out = nullptr;
    int status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                             nullptr, &status, nullptr));
    // The status is a raw wait status, not an exit code; this call accepts just a normal exit with
    // code 0.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    const std::string listing = out != nullptr ? out : "";
    EXPECT_NE(listing.find("1 flagged of 2 sales"), std::string::npos) << listing;
    EXPECT_NE(listing.find("tx-offline"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("tx-plain"), std::string::npos) << listing;
    EXPECT_NE(listing.find("price differs: product 4 sold at 100.00"), std::string::npos) << listing;
    EXPECT_NE(listing.find("over stock: product 4 sold 13, 8 were in stock"), std::string::npos) << listing;
    EXPECT_NE(listing.find("line discount: product 4 discount 2000.00 on a line of 1300.00"), std::string::npos)
        << listing;
    // The older spelling lists the same; without --flagged every sale is there.
    EXPECT_EQ(admin({"sales", "--db", db, "--flagged"}).out, listing);
    // Without the filter, the sale that carries no flag has to appear too.
    const std::string all = admin({"sales", "export", "--db", db, "--format", "text"}).out;
    EXPECT_NE(all.find("2 of 2 sales"), std::string::npos) << all;
    EXPECT_NE(all.find("tx-plain"), std::string::npos) << all;
    g_unlink(db.c_str());
    // SQLite may leave these two files beside the database. They have to go first, since g_rmdir
    // removes only an empty directory.
    g_unlink((db + "-wal").c_str());
    g_unlink((db + "-shm").c_str());
    g_rmdir(dir);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
