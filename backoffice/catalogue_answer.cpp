#include "catalogue_answer.hpp"

#include <charconv>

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

// Per-product change records. Each product trigger raises the version and
// stamps the row with it; the row's own stamp does not fire its trigger again
// (triggers do not recurse). A label's change stamps its product through that
// same trigger. Deltas start no earlier than the version these records began
// at (`since_floor`).
constexpr const char *kChangeRecords[] = {
    "ALTER TABLE products ADD COLUMN changed_version BIGINT NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS products_changed ON products(changed_version)",
    "CREATE TABLE IF NOT EXISTS removed_products (id BIGINT PRIMARY KEY, removed_version BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS removed_products_version ON removed_products(removed_version)",
    "ALTER TABLE catalogue_version ADD COLUMN since_floor BIGINT NOT NULL DEFAULT 0",
    "UPDATE catalogue_version SET since_floor = version",
    "DROP TRIGGER IF EXISTS catalogue_product_added",
    "DROP TRIGGER IF EXISTS catalogue_product_changed",
    "DROP TRIGGER IF EXISTS catalogue_product_removed",
    "DROP TRIGGER IF EXISTS catalogue_label_added",
    "DROP TRIGGER IF EXISTS catalogue_label_changed",
    "DROP TRIGGER IF EXISTS catalogue_label_removed",
    "CREATE TRIGGER catalogue_product_added AFTER INSERT ON products BEGIN"
    " UPDATE catalogue_version SET version = version + 1;"
    " UPDATE products SET changed_version = (SELECT version FROM catalogue_version WHERE id = 1) WHERE id = NEW.id;"
    " DELETE FROM removed_products WHERE id = NEW.id; END",
    "CREATE TRIGGER catalogue_product_changed AFTER UPDATE ON products BEGIN"
    " UPDATE catalogue_version SET version = version + 1;"
    " UPDATE products SET changed_version = (SELECT version FROM catalogue_version WHERE id = 1) WHERE id = NEW.id;"
    " END",
    "CREATE TRIGGER catalogue_product_removed AFTER DELETE ON products BEGIN"
    " UPDATE catalogue_version SET version = version + 1;"
    " INSERT INTO removed_products (id, removed_version)"
    " VALUES (OLD.id, (SELECT version FROM catalogue_version WHERE id = 1))"
    " ON CONFLICT (id) DO UPDATE SET removed_version = excluded.removed_version; END",
    "CREATE TRIGGER catalogue_label_added AFTER INSERT ON labels BEGIN"
    " UPDATE products SET changed_version = changed_version WHERE id = NEW.product_id; END",
    "CREATE TRIGGER catalogue_label_changed AFTER UPDATE ON labels BEGIN"
    " UPDATE products SET changed_version = changed_version WHERE id IN (OLD.product_id, NEW.product_id); END",
    "CREATE TRIGGER catalogue_label_removed AFTER DELETE ON labels BEGIN"
    " UPDATE products SET changed_version = changed_version WHERE id = OLD.product_id; END",
};

bool has_change_records(Store &store) {
    auto columns = store.prepare("SELECT name FROM pragma_table_info('products')");
    while (columns.step()) {
        if (columns.text(0) == "changed_version") {
            return true;
        }
    }
    return false;
}

std::string join_list(const std::map<std::int64_t, std::string> &texts, size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    out += '[';
    bool first = true;
    for (const auto &[id, text] : texts) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += text;
    }
    out += ']';
    return out;
}

// A read of several statements that sees one state of the database, without
// taking the write lock (sales and imports go on meanwhile).
class ReadSnapshot {
public:
    explicit ReadSnapshot(Store &store) : store_(store) { store_.prepare("BEGIN").run(); }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;
    ~ReadSnapshot() {
        try {
            store_.prepare("COMMIT").run();
        } catch (const StoreError &) {
            // A read-only transaction has nothing to lose.
        }
    }

private:
    Store &store_;
};

}  // namespace

std::optional<std::int64_t> parse_catalogue_version(const std::optional<std::string> &text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char *end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || at != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

CatalogueAnswer::CatalogueAnswer(Store &store) : store_(store) {
    Store::Transaction transaction(store_);
    for (const char *sql : kSchema) {
        store_.prepare(sql).run();
    }
    if (!has_change_records(store_)) {
        for (const char *sql : kChangeRecords) {
            store_.prepare(sql).run();
        }
    }
    transaction.commit();
}

CatalogueAnswer::Versions CatalogueAnswer::versions() {
    auto s = store_.prepare("SELECT version, since_floor FROM catalogue_version WHERE id = 1");
    if (!s.step()) {
        return {};
    }
    return {s.integer(0), s.integer(1)};
}

std::int64_t CatalogueAnswer::version() { return versions().current; }

std::shared_ptr<const std::string> CatalogueAnswer::body() {
    if (body_ && body_version_ == version()) {
        return body_;
    }
    // One snapshot, so the version sent is the one the rows were read at.
    ReadSnapshot snapshot(store_);
    const std::int64_t current = versions().current;
    if (body_ && body_version_ == current) {
        return body_;
    }
    size_t size = 0;
    if (!texts_version_) {
        texts_.clear();
    } else {
        for (const std::int64_t id : store_.removed_products(*texts_version_)) {
            texts_.erase(id);
        }
    }
    store_.product_fragments(texts_version_.value_or(-1),
                             [&](std::int64_t id, std::string text) { texts_.insert_or_assign(id, std::move(text)); });
    texts_version_ = current;
    for (const auto &[id, text] : texts_) {
        size += text.size() + 1;
    }
    // Written by hand around the list so a large catalogue is not copied
    // into a second JSON tree.
    std::string out = R"({"success":true,"data":)";
    out += join_list(texts_, size + 2);
    out += R"(,"version":)" + std::to_string(current) + "}";
    body_ = std::make_shared<const std::string>(std::move(out));
    body_version_ = current;
    return body_;
}

std::shared_ptr<const std::string> CatalogueAnswer::body_since(std::optional<std::int64_t> since) {
    if (!since) {
        return body();
    }
    const Versions at = versions();
    if (*since < at.floor || *since > at.current) {
        return body();
    }
    ReadSnapshot snapshot(store_);
    const std::int64_t current = versions().current;
    std::string out = R"({"success":true,"data":[)";
    bool first = true;
    store_.product_fragments(*since, [&](std::int64_t, std::string text) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += text;
    });
    out += R"(],"version":)" + std::to_string(current) + R"(,"delta":true,"removed":[)";
    first = true;
    for (const std::int64_t id : store_.removed_products(*since)) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += std::to_string(id);
    }
    out += "]}";
    return std::make_shared<const std::string>(std::move(out));
}

}  // namespace tarvik::backoffice
