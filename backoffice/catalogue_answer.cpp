/*
 * Keeps one prebuilt JSON answer and hands the same string to every caller until the catalogue
 * changes. Triggers in the database raise a counter on each changed row, and body() rebuilds when
 * that counter differs from the one it remembered. Only a difference matters, not its size: an
 * import of 500 rows raises the counter by 500 and costs one rebuild.
 */
#include "catalogue_answer.hpp"

namespace tarvik::backoffice {
namespace {

// Both tables whose rows the answer lists: products (with their stock) and labels.
constexpr const char *kSchema[] = {
    "CREATE TABLE IF NOT EXISTS catalogue_version (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO catalogue_version (id, version) VALUES (1, 0)",
    "CREATE TRIGGER IF NOT EXISTS catalogue_product_added AFTER INSERT ON products"
    " BEGIN UPDATE catalogue_version SET version = version + 1; END",
    "CREATE TRIGGER IF NOT EXISTS catalogue_product_changed AFTER UPDATE ON products"
    " BEGIN UPDATE catalogue_version SET version = version + 1; END",
    "CREATE TRIGGER IF NOT EXISTS catalogue_product_removed AFTER DELETE ON products"
    " BEGIN UPDATE catalogue_version SET version = version + 1; END",
    "CREATE TRIGGER IF NOT EXISTS catalogue_label_added AFTER INSERT ON labels"
    " BEGIN UPDATE catalogue_version SET version = version + 1; END",
    "CREATE TRIGGER IF NOT EXISTS catalogue_label_changed AFTER UPDATE ON labels"
    " BEGIN UPDATE catalogue_version SET version = version + 1; END",
    "CREATE TRIGGER IF NOT EXISTS catalogue_label_removed AFTER DELETE ON labels"
    " BEGIN UPDATE catalogue_version SET version = version + 1; END",
};

}  // namespace

// The products and labels tables must exist already, as SQLite refuses a trigger on a missing
// table. Each statement does nothing when its object is there, so repeated starts keep the
// counter.
CatalogueAnswer::CatalogueAnswer(Store &store) : store_(store) {
    Store::Transaction transaction(store_);
    for (const char *sql : kSchema) {
        store_.prepare(sql).run();
    }
    transaction.commit();
}

std::int64_t CatalogueAnswer::version() {
    auto s = store_.prepare("SELECT version FROM catalogue_version WHERE id = 1");
    return s.step() ? s.integer(0) : 0;
}

std::shared_ptr<const std::string> CatalogueAnswer::body() {
    // Read before the build. A change that lands in between leaves the older number remembered, so
    // the next call rebuilds; read afterwards, it could mark an old list as current.
    const std::int64_t current = version();
    if (!body_ || version_ != current) {
        // Written by hand around the prebuilt list so a large catalogue is
        // not copied into a second JSON tree.
        body_ = std::make_shared<const std::string>(R"({"success":true,"data":)" + store_.build_products_json() + "}");
        version_ = current;
    }
    return body_;
}

}  // namespace tarvik::backoffice
