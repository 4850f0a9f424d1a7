// The database itself: its numbered schema, the migration of older files and
// exact amounts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

using DatabasePtr = Handle<sqlite3, sqlite3_close_v2>;

// Works through a connection of its own rather than a Store, so a test can plant rows or whole
// tables that a Store would not write. sqlite3_open creates the file when it is absent. A failed
// assertion here returns from this helper only; the calling test is marked failed but runs on.
void run_sql(const std::string &path, const char *sql) {
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // From here the handle owns the connection and closes it on return, so the file is free of it
    // before a Store opens.
    DatabasePtr db(raw);
    char *error = nullptr;
    ASSERT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, &error), SQLITE_OK) << (error != nullptr ? error : "");
}

TEST(Schema, ANewDatabaseIsAtTheNewestVersionAndANewerOneIsRefused) {
    TempDir dir;
    const std::string db = dir.path("shop.db");
    {
        // The inner block closes this store before the next one opens the same file, so the second
        // check reads the version from disk.
        Store store(db);
        EXPECT_EQ(store.schema_version(), Store::schema_version_known());
    }
    {
        Store again(db);  // reopening migrates nothing twice
        EXPECT_EQ(again.schema_version(), Store::schema_version_known());
    }
    // Adds a row one above the newest known version, leaving the existing rows alone; that one
    // number is all that marks the file as newer.
    run_sql(db,
            ("INSERT INTO schema_version (version) VALUES (" + std::to_string(Store::schema_version_known() + 1) + ")")
                .c_str());
    try {
        Store newer(db);
        // Reached only if the constructor did not throw. An exception of another type than
        // StoreError passes the catch and fails the test as well.
        ADD_FAILURE() << "a database from a newer program opened";
    } catch (const StoreError &error) {
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
    }
    // The command line has to turn the same refusal into a non-zero status and a message on its
    // error output.
    const AdminRun listing = admin({"stores", "list", "--db", db});
    EXPECT_NE(listing.status, 0);
    EXPECT_NE(listing.err.find("newer"), std::string::npos) << listing.err;
}

// A file from before the schema was numbered, with its amounts as binary
// fractions and its sales unique by transaction id alone.
TEST(Schema, AnUnnumberedDatabaseMovesToCentsAndSalesPerTerminal) {
    TempDir dir;
    const std::string db = dir.path("old.db");
    // These tables come without a schema_version table, and that absence is what makes the file
    // unnumbered. Amounts are REAL, and transaction_id is UNIQUE by itself, which would bar two
    // terminals from using the same id.
    run_sql(db,
            "CREATE TABLE products (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
            " sub_title TEXT, description TEXT, barcode TEXT, category TEXT, sale_price REAL NOT NULL,"
            " available_stock INTEGER NOT NULL DEFAULT 0, seeded_stock INTEGER NOT NULL DEFAULT 0,"
            " sold INTEGER NOT NULL DEFAULT 0, emoji TEXT, image TEXT, sale_units TEXT);"
            "CREATE TABLE sales (id INTEGER PRIMARY KEY, transaction_id TEXT NOT NULL UNIQUE,"
            " staff_id INTEGER NOT NULL, terminal_id INTEGER NOT NULL, payment_method TEXT NOT NULL,"
            " subtotal REAL NOT NULL, discount_total REAL NOT NULL, total REAL NOT NULL, payload TEXT NOT NULL,"
            " received_at INTEGER NOT NULL, flags TEXT NOT NULL DEFAULT '[]', sold_at INTEGER, store_id INTEGER);"
            "CREATE TABLE sale_items (sale_id INTEGER NOT NULL REFERENCES sales(id) ON DELETE CASCADE,"
            " product_id INTEGER NOT NULL, quantity INTEGER NOT NULL, price REAL NOT NULL, discount REAL NOT NULL);"
            "INSERT INTO products (uuid, name, sale_price, available_stock) VALUES ('#P1', 'Tea', 19.99, 5);"
            "INSERT INTO sales VALUES (1, 'tx-1', 1, 1, 'cash', 0.1, 0, 0.1, '{\"transaction_id\":\"tx-1\",\"a\":1}',"
            " 1000, '[]', 1000, NULL);"
            "INSERT INTO sales VALUES (2, 'tx-2', 1, 1, 'card', 0.2, 0, 0.2, '{\"transaction_id\":\"tx-2\"}',"
            " 1001, '[]', 1001, NULL);"
            "INSERT INTO sale_items VALUES (1, 1, 2, 0.05, 0);");
    // Opening the store is the migration; everything read below is its result.
    Store store(db);
    // The conversion has to round: 19.99 * 100 in binary floating point is just under 1999, so
    // cutting off the fraction would store 1998.
    EXPECT_EQ(store.product_rows().at(0).sale_price_cents, 1999);
    EXPECT_EQ(Json::parse(store.products_json()).at(0)["sale_price"], 19.99);
    // The widest range from zero takes in both sales, received at 1000 and 1001, and index 0 is
    // the earlier one.
    const auto sales = store.sales_between(0, INT64_MAX);
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0].total_cents + sales[1].total_cents, 30) << "0.1 + 0.2 is 0.30, to the cent";
    // One line with quantity 2 counts as two items.
    EXPECT_EQ(sales[0].items, 2);
    auto item = store.prepare("SELECT price_cents FROM sale_items");
    ASSERT_TRUE(item.step());
    // The line's price of 0.05 became 5 cents, so the sale lines are converted along with the
    // sales and products.
    EXPECT_EQ(item.integer(0), 5);

    // The digest of a sale recorded before digests were kept tells its re-send apart.
    NewSale resend;
    // The stored payload has the same two values in another order and no attempts. Key order,
    // spacing and the attempts count must not make this look like a different sale.
    resend.transaction_id = "tx-1";
    resend.terminal_id = 1;
    resend.payload = R"({"a": 1, "transaction_id": "tx-1", "attempts": 2})";
    EXPECT_EQ(store.repeat_of(resend, 2000), SaleRecorded::repeated);
    // Same id and same payload, but terminal 2. The old UNIQUE on transaction_id would refuse this
    // row, so recording it proves that the migration replaced that constraint.
    NewSale elsewhere = resend;
    elsewhere.terminal_id = 2;
    elsewhere.staff_id = 1;
    elsewhere.payment_method = "cash";
    // Asking about a repeat records nothing, which is why the next call can still answer
    // "recorded".
    EXPECT_EQ(store.repeat_of(elsewhere, 2000), std::nullopt);
    EXPECT_EQ(store.record_sale(elsewhere, 2000), SaleRecorded::recorded) << "another terminal's tx-1";
    EXPECT_EQ(store.record_sale(elsewhere, 2001), SaleRecorded::repeated);
    // tx-1 and tx-2 from the old file plus the tx-1 of terminal 2; the repeat added no row.
    EXPECT_EQ(store.sale_count(), 3);
}

TEST(Schema, TheSaleDigestIgnoresKeyOrderAndQueueBookkeepingOnly) {
    const std::string digest = sale_content_digest(R"({"transaction_id":"t","total":5,"state":"fresh"})");
    EXPECT_EQ(digest.size(), 64u);
    // The state changes from fresh to failed and four retry fields appear, yet the digest stays
    // equal because those keys are left out of it.
    EXPECT_EQ(sale_content_digest(
                  R"({"total":5,"transaction_id":"t","state":"failed","attempts":3,"created_at":1,"last_attempt_at":2,
                      "error_status":500})"),
              digest);
    // The total is part of the content: 5 against 6 gives another digest.
    EXPECT_NE(sale_content_digest(R"({"transaction_id":"t","total":6,"state":"fresh"})"), digest);
    // The state is missing here too, but that key does not count, so the difference comes from
    // sold_at alone.
    EXPECT_NE(sale_content_digest(R"({"transaction_id":"t","total":5,"sold_at":"2026-01-01T10:00:00Z"})"), digest);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
