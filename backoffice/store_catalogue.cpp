// The catalogue: products, their labels and the catalogue answer.
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "item_labels.hpp"
#include "quantity.hpp"
#include "store.hpp"
#include "store_rows.hpp"
#include "text_fold.hpp"

namespace tarvik::backoffice {
namespace {

// A key that is missing, not a string or an empty string gives nullopt, so an empty field is
// stored as NULL and later left out of the catalogue answer.
std::optional<std::string> optional_string(const Json &record, const char *key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string() || found->get<std::string>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

// A catalogue row as parameters ?1 (its code) to ?11, and its name as the
// search folds it as ?12.
void rows::bind_product_row(Statement &s, const ProductRow &row) {
    // Both statements in put_product use this numbering, so parameters and SQL have to change
    // together. The folded name is derived here from the same row, which keeps search_name in step
    // with name.
    s.bind(1, std::string_view(row.code))
        .bind(2, std::string_view(row.name))
        .bind(3, row.sub_title)
        .bind(4, row.description)
        .bind(5, row.barcode)
        .bind(6, row.category)
        .bind(7, row.sale_price_cents)
        .bind(8, to_milli(row.stock))
        .bind(9, row.emoji)
        .bind(10, row.image)
        .bind(11, row.unit)
        .bind(12, std::string_view(fold_text(row.name)));
}

// Inserts a product from its JSON form, then its labels, and returns the new id. uuid, name and
// sale_price are required: at() throws when one is missing. No transaction is opened here, so a
// caller that needs product and labels to succeed together has to hold one.
std::int64_t Store::add_product(const Json &product) {
    const std::string &code = product.at("uuid").get_ref<const std::string &>();
    // Kept as the catalogue keeps it everywhere: no unit for the piece.
    const std::optional<std::string> unit = measured_unit(optional_string(product, "unit"));
    const auto labels = product.find("labels");
    const bool labelled = labels != product.end() && labels->is_array() && !labels->empty();
    // Refused before the first insert, so a product that may not carry labels leaves no row
    // behind.
    if (labelled && !takes_item_labels(unit)) {
        throw StoreError(item_labels_refusal(*unit, code));
    }
    products_json_.reset();
    auto s = prepare(
        "INSERT INTO products (uuid, name, sub_title, description, barcode, category, sale_price_cents,"
        " available_stock_milli, emoji, image, sale_units, seeded_stock_milli, unit, search_name)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    // A missing stock counts as 0. The value is bound twice, as available and as seeded stock,
    // because nothing has been sold yet.
    const std::int64_t stock = to_milli(product.value("available_stock", 0.0));
    const auto units = product.find("sale_units");
    // These placeholders are plain question marks, so each number is a position in the column
    // list. Here seeded stock is 12, unit 13 and the folded name 14, unlike in bind_product_row.
    // sale_units is kept as JSON text, and an empty or non-array value is stored as NULL.
    s.bind(1, std::string_view(code))
        .bind(2, std::string_view(product.at("name").get_ref<const std::string &>()))
        .bind(3, optional_string(product, "sub_title"))
        .bind(4, optional_string(product, "description"))
        .bind(5, optional_string(product, "barcode"))
        .bind(6, optional_string(product, "category"))
        .bind(7, rows::cents_of(product.at("sale_price").get<double>()))
        .bind(8, stock)
        .bind(9, optional_string(product, "emoji"))
        .bind(10, optional_string(product, "image"))
        .bind(11, units != product.end() && units->is_array() && !units->empty()
                      ? std::optional<std::string>(units->dump())
                      : std::nullopt)
        .bind(12, stock)
        .bind(13, unit)
        .bind(14, std::string_view(fold_text(product.at("name").get_ref<const std::string &>())));
    // Running the insert yields the new id, which the label rows need as their product_id.
    const std::int64_t id = rows::returned_id(s);
    if (labelled) {
        for (const auto &label : *labels) {
            // A label without a status starts as "available"; one without a uuid throws.
            auto l = prepare("INSERT INTO labels (product_id, uuid, status) VALUES (?, ?, ?)");
            l.bind(1, id)
                .bind(2, std::string_view(label.at("uuid").get_ref<const std::string &>()))
                .bind(3, std::string_view(label.value("status", std::string("available"))))
                .run();
        }
    }
    return id;
}

std::int64_t Store::product_count() {
    auto s = prepare("SELECT COUNT(*) FROM products");
    // COUNT without GROUP BY gives exactly one row, even for an empty table, so the result of step
    // needs no check.
    s.step();
    return s.integer(0);
}

bool Store::has_product_uuid(std::string_view uuid) {
    auto s = prepare("SELECT 1 FROM products WHERE uuid = ?");
    s.bind(1, uuid);
    return s.step();
}

// Returns the whole catalogue as JSON text, rebuilt only when the cache was dropped or the
// catalogue version has moved on. The reference points into the cache, so it must not be kept
// across a later rebuild or a product write.
const std::string &Store::products_json() {
    // The version is read before building. If the catalogue changes meanwhile, the text carries
    // the older version and the next call rebuilds it, instead of old text passing as current.
    const std::int64_t version = catalogue_version();
    if (!products_json_ || products_json_version_ != version) {
        products_json_ = build_products_json();
        products_json_version_ = version;
    }
    return *products_json_;
}

std::string Store::build_products_json() {
    std::string out = "[";
    // A size guess to avoid repeated reallocation: 1,000 products reserve 256,002 bytes, the 2
    // being the brackets. Longer text still grows as needed.
    out.reserve(256 * static_cast<size_t>(product_count()) + 2);
    bool first = true;
    // The -1 asks for the full catalogue. A comma goes before every fragment except the first, so
    // an empty catalogue becomes "[]".
    product_fragments(-1, [&](std::int64_t, std::string fragment) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += fragment;
    });
    out += ']';
    return out;
}

// Written as text rather than through a JSON tree: a 100,000-line catalogue
// is tens of megabytes, and this is the one answer that large.
void Store::product_fragments(std::int64_t changed_after, const std::function<void(std::int64_t, std::string)> &emit) {
    // A negative changed_after emits every product on sale, while 0 or more emits only those whose
    // change version is higher. Labels are gathered by product id first, which saves a query per
    // product.
    std::unordered_map<std::int64_t, std::string> labels;
    {
        // The bound is also used in full mode, where -1 lets through the labels of all products
        // with a version of 0 or more.
        auto l = prepare(
            "SELECT l.product_id, l.id, l.uuid, l.status FROM labels l JOIN products p ON p.id = l.product_id"
            " WHERE p.changed_version > ? ORDER BY l.product_id, l.id");
        l.bind(1, changed_after);
        while (l.step()) {
            // The first label of a product finds an empty string and opens the array, and later
            // ones add a comma. The closing bracket is still missing here and is added when the
            // product is written.
            std::string &list = labels[l.integer(0)];
            list += list.empty() ? '[' : ',';
            // Text goes through Json(...).dump() so that quotes, backslashes and control
            // characters come out escaped.
            list += R"({"id":)" + std::to_string(l.integer(1)) + R"(,"uuid":)" + Json(l.text(2)).dump() +
                    R"(,"status":)" + Json(l.text(3)).dump() + "}";
        }
    }
    // Every product in id order; or the few changed ones through the index on
    // their change version (an ORDER BY id would have the whole table
    // scanned instead), put in id order here.
    auto s = prepare(changed_after < 0
                         ? "SELECT id, uuid, name, sub_title, description, barcode, category, sale_price_cents,"
                           " available_stock_milli, sold_milli, emoji, image, sale_units, unit FROM products"
                           " WHERE disabled_at IS NULL ORDER BY id"
                         : "SELECT id, uuid, name, sub_title, description, barcode, category, sale_price_cents,"
                           " available_stock_milli, sold_milli, emoji, image, sale_units, unit FROM products"
                           " WHERE changed_version > ? AND disabled_at IS NULL");
    // The full query has no placeholder, so there is nothing to bind in that mode.
    if (changed_after >= 0) {
        s.bind(1, changed_after);
    }
    // Pairs each nullable column with its JSON key. The numbers are positions in the SELECT lists
    // above, so both lists must keep the same column order.
    static constexpr std::pair<int, const char *> kOptional[] = {{3, "sub_title"}, {4, "description"}, {5, "barcode"},
                                                                 {6, "category"},  {10, "emoji"},      {11, "image"},
                                                                 {13, "unit"}};
    std::vector<std::pair<std::int64_t, std::string>> changed;
    while (s.step()) {
        const std::int64_t id = s.integer(0);
        std::string out = "{";
        out += R"("id":)" + std::to_string(id);
        out += R"(,"uuid":)" + Json(s.text(1)).dump();
        out += R"(,"name":)" + Json(s.text(2)).dump();
        for (const auto &[column, key] : kOptional) {
            // A NULL column is left out altogether instead of being written as null.
            if (!s.is_null(column)) {
                out += std::string(",\"") + key + "\":" + Json(s.text(column)).dump();
            }
        }
        out += R"(,"sale_price":)" + rows::cents_number(s.integer(7)).dump();
        // Whole for pieces; a measured product's may have three decimals.
        out += R"(,"available_stock":)" + milli_number(s.integer(8)).dump();
        out += R"(,"sold":)" + milli_number(s.integer(9)).dump();
        // The text is already JSON, so it is inserted as it stands; dumping it again would turn
        // the array into a quoted string.
        if (!s.is_null(12)) {
            // Stored as JSON text when the product was added.
            out += R"(,"sale_units":)" + s.text(12);
        }
        // Adds the bracket left open while the labels were gathered. A product without labels has
        // no "labels" key.
        if (auto found = labels.find(id); found != labels.end()) {
            out += R"(,"labels":)" + found->second + "]";
        }
        out += '}';
        // Full mode reads in id order and can pass each fragment on at once, so the large answer
        // is not also held in a list. Changed products arrive in no set order and are kept for
        // sorting.
        if (changed_after < 0) {
            emit(id, std::move(out));
        } else {
            changed.emplace_back(id, std::move(out));
        }
    }
    // Pairs compare by id first, and ids are unique, so the text never decides the order. In full
    // mode the list is empty and nothing more is emitted.
    std::sort(changed.begin(), changed.end());
    for (auto &[id, text] : changed) {
        emit(id, std::move(text));
    }
}

// The counterpart of product_fragments for changes: a product disabled after the given version is
// skipped there and listed here, so a terminal needs both answers to catch up.
std::vector<std::int64_t> Store::removed_products(std::int64_t removed_after) {
    std::vector<std::int64_t> ids;
    // A product taken off sale is gone for the terminals too.
    auto s = prepare(
        "SELECT id FROM removed_products WHERE removed_version > ?1"
        " UNION SELECT id FROM products WHERE changed_version > ?1 AND disabled_at IS NOT NULL ORDER BY 1");
    // One bind serves both halves of the query. UNION drops duplicates, so an id found in both
    // tables is returned once, and the ids come in ascending order.
    s.bind(1, removed_after);
    while (s.step()) {
        ids.push_back(s.integer(0));
    }
    return ids;
}

// Returns the ids that have no product row, in the order given and with repeats: for 5, 5, 9 with
// only 9 present, the result is 5, 5. A disabled product still has its row and so counts as known.
std::vector<std::int64_t> Store::unknown_products(const std::vector<std::int64_t> &ids) {
    std::vector<std::int64_t> unknown;
    for (const std::int64_t id : ids) {
        auto s = prepare("SELECT 1 FROM products WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) {
            unknown.push_back(id);
        }
    }
    return unknown;
}

// ---- The catalogue as rows ----

std::optional<std::int64_t> Store::label_product(std::string_view uuid) {
    auto s = prepare("SELECT product_id FROM labels WHERE uuid = ?");
    s.bind(1, uuid);
    // No row means the label is unknown, which nullopt keeps apart from any real product id.
    if (!s.step()) {
        return std::nullopt;
    }
    return s.integer(0);
}

std::set<std::string> Store::labelled_product_codes() {
    std::set<std::string> codes;
    // A product with several labels gives its code once, and one without labels does not appear,
    // because the join starts from the labels.
    auto s = prepare("SELECT DISTINCT p.uuid FROM labels l JOIN products p ON p.id = l.product_id");
    while (s.step()) {
        codes.insert(s.text(0));
    }
    return codes;
}

// Matches on uuid and reports added, unchanged or changed. An update leaves sale_units, sold_milli
// and disabled_at alone, so importing a row does not put a disabled product back on sale.
RowChange Store::put_product(const ProductRow &row) {
    auto found = prepare(
        "SELECT uuid, name, sub_title, description, barcode, category, sale_price_cents, available_stock_milli, emoji,"
        " image, unit FROM products WHERE uuid = ?");
    found.bind(1, std::string_view(row.code));
    if (!found.step()) {
        // The cached text is dropped before either kind of write, while the unchanged path keeps
        // it.
        products_json_.reset();
        auto insert = prepare(
            "INSERT INTO products (uuid, name, sub_title, description, barcode, category, sale_price_cents,"
            " available_stock_milli, seeded_stock_milli, emoji, image, unit, search_name)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11, ?12)");
        rows::bind_product_row(insert, row);
        insert.run();
        return RowChange::added;
    }
    // Price and stock are compared as integers, so floating-point noise in the row's stock does
    // not count as a change. Column 0 is the uuid that was searched for. Any column added to the
    // rows must be added here too, or edits to it go unnoticed.
    const bool same = found.text(1) == row.name && found.optional_text(2) == row.sub_title &&
                      found.optional_text(3) == row.description && found.optional_text(4) == row.barcode &&
                      found.optional_text(5) == row.category && found.integer(6) == row.sale_price_cents &&
                      found.integer(7) == to_milli(row.stock) && found.optional_text(8) == row.emoji &&
                      found.optional_text(9) == row.image && found.optional_text(10) == row.unit;
    if (same) {
        return RowChange::unchanged;
    }
    // Seeded stock becomes the new shelf stock plus what was sold: 12000 available and 3000 sold
    // give 15000. Being integers, the sum needs no rounding.
    products_json_.reset();
    // The stock a row gives is what is on the shelf now; what was sold stays counted.
    auto update = prepare(
        "UPDATE products SET name = ?2, sub_title = ?3, description = ?4, barcode = ?5, category = ?6,"
        " sale_price_cents = ?7, available_stock_milli = ?8, seeded_stock_milli = ?8 + sold_milli, emoji = ?9,"
        " image = ?10, unit = ?11, search_name = ?12 WHERE uuid = ?1");
    rows::bind_product_row(update, row);
    update.run();
    return RowChange::changed;
}

// Lists every product in id order, disabled ones included, unlike product_fragments.
std::vector<ProductRow> Store::product_rows() {
    std::vector<ProductRow> rows;
    auto s = prepare(
        "SELECT uuid, name, sub_title, description, barcode, category, sale_price_cents, available_stock_milli, emoji,"
        " image, unit FROM products ORDER BY id");
    while (s.step()) {
        // Filled by position, so the SELECT order must follow the fields of ProductRow. The price
        // stays in cents, while the stock is converted back from its stored integer.
        rows.push_back({s.text(0), s.text(1), s.optional_text(2), s.optional_text(3), s.optional_text(4),
                        s.optional_text(5), s.integer(6), from_milli(s.integer(7)), s.optional_text(8),
                        s.optional_text(9), s.optional_text(10)});
    }
    return rows;
}

}  // namespace tarvik::backoffice
