// Quantities of weighed goods are kept in exact thousandths: sums that drift
// as binary fractions come out exact in stock, sold figures and the day's
// weight, and a database that kept them as fractions moves to thousandths
// rounded as decimals, on either engine.
#include <gtest/gtest.h>

#include <climits>

#include "harness.hpp"
#include "quantity.hpp"

namespace tarvik::backoffice::testing {
namespace {

std::string memory_or_postgres() { return testing_postgres() ? fresh_postgres_database() : ":memory:"; }

std::int64_t add_weighed(Store &store, const std::string &uuid, double stock) {
    return store.add_product(
        {{"uuid", uuid}, {"name", "Loose " + uuid}, {"sale_price", 1000}, {"available_stock", stock}, {"unit", "kg"}});
}

void sell(Store &store, const std::string &id, std::int64_t product, const std::vector<double> &quantities) {
    NewSale sale;
    sale.transaction_id = id;
    sale.staff_id = 1;
    sale.terminal_id = 1;
    sale.payment_method = "cash";
    sale.payload = R"({"transaction_id":")" + id + R"("})";
    for (const double quantity : quantities) {
        sale.items.push_back({product, quantity, 1000, 0, std::nullopt});
    }
    ASSERT_EQ(store.record_sale(sale, 1000), SaleRecorded::recorded) << id;
}

Json product_json(Store &store, const std::string &uuid) {
    for (const Json &p : Json::parse(store.products_json())) {
        if (p["uuid"] == uuid) {
            return p;
        }
    }
    return nullptr;
}

TEST(ExactQuantities, SumsThatDriftInBinaryComeOutExact) {
    struct Case {
        const char *name;
        std::vector<std::vector<double>> sales;  // each sale's line quantities, of one product
        const char *sold;                        // as the wire prints it
        const char *left;                        // of 10 kg
    };
    const std::vector<Case> cases = {
        {"0.1 kg and 0.2 kg on one receipt", {{0.1, 0.2}}, "0.3", "9.7"},
        {"0.7 kg, then 0.1 kg", {{0.7}, {0.1}}, "0.8", "9.2"},
        {"a thousand sales of 1 g", std::vector<std::vector<double>>(1000, {0.001}), "1", "9"},
        {"a thousand lines of 1 g", {std::vector<double>(1000, 0.001)}, "1", "9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(memory_or_postgres());
        const std::int64_t id = add_weighed(store, "#W", 10);
        for (size_t i = 0; i < c.sales.size(); ++i) {
            sell(store, "tx-" + std::to_string(i), id, c.sales[i]);
        }
        const Json p = product_json(store, "#W");
        EXPECT_EQ(p["sold"].dump(), c.sold);
        EXPECT_EQ(p["available_stock"].dump(), c.left);
        EXPECT_EQ(store.measured_between(0, INT64_MAX).at("kg"), std::stod(c.sold)) << "summed exactly";
        EXPECT_EQ(store.product_rows().at(0).stock, std::stod(c.left));
    }
}

// The figures as the release before kept them: fractions in the stock, sold
// and quantity columns, at the schema version before thousandths.
void back_to_fractions(Store &store) {
    if (store.engine() == EngineKind::sqlite) {
        for (const char *sql : {
                 "ALTER TABLE products RENAME COLUMN available_stock_milli TO available_stock",
                 "ALTER TABLE products RENAME COLUMN seeded_stock_milli TO seeded_stock",
                 "ALTER TABLE products RENAME COLUMN sold_milli TO sold",
                 "ALTER TABLE sale_items RENAME COLUMN quantity_milli TO quantity",
             }) {
            store.exec(sql);
        }
    } else {
        for (const char *sql : {
                 "ALTER TABLE products ALTER COLUMN available_stock_milli TYPE DOUBLE PRECISION,"
                 " ALTER COLUMN seeded_stock_milli TYPE DOUBLE PRECISION, ALTER COLUMN sold_milli TYPE DOUBLE "
                 "PRECISION",
                 "ALTER TABLE products RENAME COLUMN available_stock_milli TO available_stock",
                 "ALTER TABLE products RENAME COLUMN seeded_stock_milli TO seeded_stock",
                 "ALTER TABLE products RENAME COLUMN sold_milli TO sold",
                 "ALTER TABLE sale_items ALTER COLUMN quantity_milli TYPE DOUBLE PRECISION",
                 "ALTER TABLE sale_items RENAME COLUMN quantity_milli TO quantity",
             }) {
            store.exec(sql);
        }
    }
    // 1.2345 and 2.0005 lie just below their halves as doubles; the sum of
    // 0.1 and 0.2 in binary just above 0.3.
    store.exec(
        "UPDATE products SET available_stock = 1.2345, seeded_stock = 2.0005, sold = 0.30000000000000004"
        " WHERE uuid = '#W'");
    store.exec("UPDATE products SET available_stock = 7, seeded_stock = 9, sold = 2 WHERE uuid = '#P'");
    store.exec("UPDATE sale_items SET quantity = 0.30000000000000004");
    // Back to before the move to thousandths (migration 14): the sold lines'
    // places and label amounts, which came after it, go too; the migrations
    // after those run again over what they made.
    store.exec("ALTER TABLE sale_items DROP COLUMN line_no");
    store.exec("ALTER TABLE sale_items DROP COLUMN amount_cents");
    store.exec("DELETE FROM schema_version WHERE version >= 14");
}

std::int64_t changed_version(Store &store, const char *uuid) {
    auto s = store.prepare("SELECT changed_version FROM products WHERE uuid = ?");
    s.bind(1, std::string_view(uuid));
    return s.step() ? s.integer(0) : -1;
}

TEST(ExactQuantities, AnOlderDatabaseMovesToThousandthsRoundedAsDecimals) {
    TempDir dir;
    const std::string db = test_database(dir, "old.db");
    std::int64_t version = 0;
    std::int64_t stamped = 0;
    std::int64_t weighed_id = 0;
    {
        Store store(db);
        const std::int64_t weighed = add_weighed(store, "#W", 5);
        weighed_id = weighed;
        store.add_product({{"uuid", "#P"}, {"name", "Tea"}, {"sale_price", 2}, {"available_stock", 9}});
        sell(store, "tx-1", weighed, {0.3});
        back_to_fractions(store);
        version = store.catalogue_version();
        stamped = changed_version(store, "#W");
    }
    Store store(db);
    EXPECT_EQ(store.schema_version(), Store::schema_version_known());
    const Json weighed = product_json(store, "#W");
    EXPECT_EQ(weighed["available_stock"].dump(), "1.235") << "halves away from zero, as decimals";
    EXPECT_EQ(weighed["sold"].dump(), "0.3");
    const Json piece = product_json(store, "#P");
    EXPECT_EQ(piece["available_stock"].dump(), "7");
    EXPECT_EQ(piece["sold"].dump(), "2");
    EXPECT_EQ(store.measured_between(0, INT64_MAX).at("kg"), 0.3);
    {
        auto seeded = store.prepare("SELECT seeded_stock_milli FROM products WHERE uuid = '#W'");
        ASSERT_TRUE(seeded.step());
        EXPECT_EQ(seeded.integer(0), 2001);
    }
    // The move marks no product as changed, so no terminal fetches the catalogue again...
    EXPECT_EQ(store.catalogue_version(), version);
    EXPECT_EQ(changed_version(store, "#W"), stamped);
    // ...and the change records work on as before.
    sell(store, "tx-2", weighed_id, {0.235});
    EXPECT_GT(changed_version(store, "#W"), stamped);
    EXPECT_EQ(product_json(store, "#W")["available_stock"].dump(), "1");
    store.clear_sales();
    EXPECT_EQ(product_json(store, "#W")["available_stock"].dump(), "2.001") << "the seeded stock, exactly";
}

TEST(ExactQuantities, StoredFractionsRoundAsTheirDecimals) {
    struct Case {
        double stored;
        std::int64_t milli;
    };
    for (const Case &c : std::vector<Case>{{0, 0},
                                           {5, 5000},
                                           {1.2345, 1235},
                                           {2.0005, 2001},
                                           {0.1 + 0.2, 300},
                                           {0.0004999, 0},
                                           {0.0005, 1},
                                           {37.368, 37368},
                                           {-1.2345, -1235},
                                           {123456.789, 123456789}}) {
        EXPECT_EQ(milli_of_stored(c.stored), c.milli) << c.stored;
    }
}

}  // namespace
}  // namespace tarvik::backoffice::testing
