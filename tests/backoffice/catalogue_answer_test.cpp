// The catalogue answer is built once per change of the catalogue, whoever
// makes the change.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Runs the product list end to end: a test server answers over HTTP, and the tests compare what a
// client gets with the server's own catalogue body and store. Tests take a baseline answer, change
// the data through a second Store, raw SQL or a sale, then ask again. Code that needs the server's
// Store or services goes through server.call, while sent() folds an answer into a Sent so that
// whole lists and deltas compare field by field. find_product returns a pointer into the answer it
// searches, so that answer must outlive it, and nullptr when the uuid is absent.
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
        // A file rather than ":memory:", because the second Store further down must open the same
        // data. The inner block ends the server and client before the directory object goes.
        config.db_path = path;
        RunningServer server(config);
        HttpClient client(server.base_url());
        // Dereferenced, the result gives the text that was sent; compared as it is, it tells
        // whether the very same body is still in use.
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
            // Plain SQL goes around add_product, so the running server has to notice a change made
            // by no Store method. The column counts thousandths: 7000 is listed as 7.
            other.prepare("UPDATE products SET available_stock_milli = 7000 WHERE uuid = '#ELSEWHERE-1'").run();
        }
        const HttpResponse restocked = client.get("/products/all");
        const Json *product = find_product(restocked.json, "#ELSEWHERE-1");
        ASSERT_NE(product, nullptr);
        EXPECT_EQ((*product)["available_stock"], 7);

        // A sale changes the stock, and so the answer.
        const std::string token = sign_in(client, pair_terminal(server, client));
        // Holding the old body keeps its address taken, so a body built after the sale cannot
        // compare equal by chance.
        const auto before_sale = body();
        ASSERT_EQ(client.post("/new-sale", sale_body("tx-catalogue", 1, 2), token).status, 201u);
        const HttpResponse after_sale = client.get("/products/all");
        EXPECT_NE(body(), before_sale);
        // Relies on the sale moving the product listed first; restocked is the last answer fetched
        // before it.
        EXPECT_NE(after_sale.json["data"][0]["available_stock"], restocked.json["data"][0]["available_stock"]);
    }
}

// What a terminal holding `since` is sent: the changed products (by uuid),
// whether it is a delta, and the ids removed.
struct Sent {
    // Also what sent() reports for an answer without a version, so tests that need a real one
    // check that it is above zero.
    std::int64_t version = -1;
    bool delta = false;
    std::vector<std::string> uuids;
    std::vector<std::int64_t> removed;
};

// The query is appended as it stands, so it brings its own "?", and an empty one asks for the
// whole list. Checks here are EXPECT because a fatal ASSERT cannot be used in a function that
// returns a value.
Sent sent(HttpClient &client, const std::string &query) {
    const HttpResponse answer = client.get("/products/all" + query);
    Sent out;
    EXPECT_EQ(answer.status, 200u) << query;
    // The type of the default decides the type read; a plain -1 would squeeze the version into an
    // int.
    out.version = answer.json.value("version", std::int64_t{-1});
    out.delta = answer.json.value("delta", false);
    for (const Json &product : answer.json["data"]) {
        out.uuids.push_back(product.value("uuid", ""));
    }
    // A whole answer may leave the list out, but a delta must carry it even when nothing was
    // removed.
    if (answer.json.contains("removed")) {
        out.removed = answer.json["removed"].get<std::vector<std::int64_t>>();
    } else if (out.delta) {
        ADD_FAILURE() << "a delta without removed";
    }
    return out;
}

TEST(CatalogueAnswer, SinceAVersionSendsOnlyWhatChangedAndWhatWasRemoved) {
    RunningServer server;
    HttpClient client(server.base_url());
    const Sent whole = sent(client, "");
    ASSERT_FALSE(whole.delta);
    // Entries 1 and 2 are picked below, one to change and one to remove.
    ASSERT_GE(whole.uuids.size(), 3u);
    const std::int64_t v0 = whole.version;
    ASSERT_GT(v0, 0);

    const Sent nothing = sent(client, "?since=" + std::to_string(v0));
    EXPECT_TRUE(nothing.delta);
    EXPECT_EQ(nothing.version, v0);
    EXPECT_TRUE(nothing.uuids.empty());
    EXPECT_TRUE(nothing.removed.empty());

    const std::string changed = whole.uuids[1];
    const std::string gone = whole.uuids[2];
    std::int64_t gone_id = 0;
    server.call([&](Server &s) {
        auto price = s.store().prepare("UPDATE products SET sale_price_cents = 9950 WHERE uuid = ?");
        price.bind(1, std::string_view(changed)).run();
        auto id = s.store().prepare("SELECT id FROM products WHERE uuid = ?");
        id.bind(1, std::string_view(gone));
        EXPECT_TRUE(id.step());
        // Read before the row goes: the delta names removed products by id, and afterwards the
        // uuid no longer leads to it.
        gone_id = id.integer(0);
        // Labels point at the product by its id, so they go first and none is left naming a
        // deleted row.
        auto labels = s.store().prepare("DELETE FROM labels WHERE product_id = ?");
        labels.bind(1, gone_id).run();
        auto remove = s.store().prepare("DELETE FROM products WHERE id = ?");
        remove.bind(1, gone_id).run();
        s.store().add_product({{"uuid", "#NEW-1"}, {"name", "Новый"}, {"sale_price", 1.0}, {"available_stock", 1}});
        return 0;
    });

    const Sent delta = sent(client, "?since=" + std::to_string(v0));
    EXPECT_TRUE(delta.delta);
    EXPECT_GT(delta.version, v0);
    // The order counts too: the repriced product comes before the new one. The deleted product
    // shows up only among the removed ids.
    EXPECT_EQ(delta.uuids, (std::vector<std::string>{changed, "#NEW-1"}));
    EXPECT_EQ(delta.removed, (std::vector<std::int64_t>{gone_id}));
    const HttpResponse priced = client.get("/products/all?since=" + std::to_string(v0));
    // 9950 cents is sent as 99.5; index 0 is the repriced product by the order checked above.
    EXPECT_EQ(priced.json["data"][0]["sale_price"], 99.5);

    // From the newest version on, nothing more.
    const Sent after = sent(client, "?since=" + std::to_string(delta.version));
    EXPECT_TRUE(after.delta);
    EXPECT_TRUE(after.uuids.empty());
    EXPECT_TRUE(after.removed.empty());

    // The whole answer follows the same changes.
    const Sent now = sent(client, "");
    EXPECT_EQ(now.version, delta.version);
    // One product removed and one added leave the size as it was, so the counts below tell the two
    // lists apart.
    EXPECT_EQ(now.uuids.size(), whole.uuids.size());
    EXPECT_EQ(std::count(now.uuids.begin(), now.uuids.end(), gone), 0);
    EXPECT_EQ(std::count(now.uuids.begin(), now.uuids.end(), "#NEW-1"), 1);
}

TEST(CatalogueAnswer, AVersionItCannotAnswerFromGetsTheWholeCatalogue) {
    RunningServer server;
    HttpClient client(server.base_url());
    const Sent whole = sent(client, "");
    // Change records began at this version; anything older is too old.
    server.call([&](Server &s) {
        auto floor = s.store().prepare("UPDATE catalogue_version SET since_floor = ?");
        floor.bind(1, whole.version).run();
        return 0;
    });
    // With a version of 12, the first two ask from 11, below the floor just set, and from 1012,
    // which the catalogue has not reached. The rest are not plain whole numbers from zero up. Each
    // still gets status 200 and the full list, not an error.
    for (const std::string &query :
         {std::string("?since=") + std::to_string(whole.version - 1),
          std::string("?since=") + std::to_string(whole.version + 1000), std::string("?since="),
          std::string("?since=abc"), std::string("?since=-3"), std::string("?since=1e3")}) {
        const Sent answer = sent(client, query);
        EXPECT_FALSE(answer.delta) << query;
        EXPECT_EQ(answer.uuids, whole.uuids) << query;
        EXPECT_EQ(answer.version, whole.version) << query;
    }
    // The floor itself is still answered with a delta; only versions below it are too old.
    EXPECT_TRUE(sent(client, "?since=" + std::to_string(whole.version)).delta);
}

TEST(CatalogueAnswer, AfterSalesTheWholeAnswerIsWhatAFreshBuildGives) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string token = sign_in(client, pair_terminal(server, client));
    const Sent before = sent(client, "");
    ASSERT_EQ(client.post("/new-sale", sale_body("tx-incremental-1", 1, 2), token).status, 201u);
    const Sent delta = sent(client, "?since=" + std::to_string(before.version));
    EXPECT_TRUE(delta.delta);
    EXPECT_EQ(delta.uuids.size(), 1u) << "a sale sends only the product it moved";
    // No whole answer is fetched between the two sales, so the next one has to take in both.
    ASSERT_EQ(client.post("/new-sale", sale_body("tx-incremental-2", 1, 1), token).status, 201u);
    const HttpResponse answer = client.get("/products/all");
    // The store's list has no version around it, so it is held against "data" alone, as parsed
    // values rather than text.
    const Json fresh = Json::parse(server.call([](Server &s) { return s.store().build_products_json(); }));
    EXPECT_EQ(answer.json["data"], fresh);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
