// The catalogue answer is built once per change of the catalogue, whoever
// makes the change.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

const Json *find_product(const Json &answer, const std::string &uuid) {
    for (const Json &product : answer["data"]) {
        if (product.value("uuid", "") == uuid) {
            return &product;
        }
    }
    return nullptr;
}

TEST(CatalogueAnswer, IsSharedUntilTheCatalogueChangesEvenFromAnotherConnection) {
    TempDir dir;
    const std::string path = test_database(dir, "shop.db");
    {
        ServerConfig config = RunningServer::test_config();
        config.db_path = path;
        RunningServer server(config);
        HttpClient client(server.base_url());
        const auto body = [&] { return server.call([](Server &s) { return s.services().catalogue.body(); }); };

        const HttpResponse first = client.get("/products/all");
        ASSERT_EQ(first.status, 200u);
        const auto shared = body();
        EXPECT_EQ(first.body, *shared);
        EXPECT_EQ(client.get("/products/all").body, first.body);
        EXPECT_EQ(body(), shared) << "an unchanged catalogue is not built again";

        // Another connection to the same database, as the command line's
        // import is while the server runs (or another back-office node).
        {
            Store other(path);
            other.add_product(
                {{"uuid", "#ELSEWHERE-1"}, {"name", "Added elsewhere"}, {"sale_price", 2.5}, {"available_stock", 3}});
        }
        const HttpResponse added = client.get("/products/all");
        ASSERT_NE(find_product(added.json, "#ELSEWHERE-1"), nullptr) << "a product added elsewhere is listed";
        EXPECT_EQ(added.json["data"].size(), first.json["data"].size() + 1);
        {
            Store other(path);
            other.prepare("UPDATE products SET available_stock = 7 WHERE uuid = '#ELSEWHERE-1'").run();
        }
        const HttpResponse restocked = client.get("/products/all");
        const Json *product = find_product(restocked.json, "#ELSEWHERE-1");
        ASSERT_NE(product, nullptr);
        EXPECT_EQ((*product)["available_stock"], 7);

        // A sale changes the stock, and so the answer.
        const std::string token = sign_in(client, pair_terminal(server, client));
        const auto before_sale = body();
        ASSERT_EQ(client.post("/new-sale", sale_body("tx-catalogue", 1, 2), token).status, 201u);
        const HttpResponse after_sale = client.get("/products/all");
        EXPECT_NE(body(), before_sale);
        EXPECT_NE(after_sale.json["data"][0]["available_stock"], restocked.json["data"][0]["available_stock"]);
    }
}

}  // namespace
}  // namespace tarvik::backoffice::testing
