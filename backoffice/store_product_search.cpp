// The catalogue as the owner's page works on it: one page of a search at a
// time, one product, and its changes by id.
//
// A search matches any part of the folded name, and codes and barcodes from
// their start. From three letters on, a trigram index (SQLite's FTS5 table
// `product_search`, PostgreSQL's pg_trgm GIN indexes) hands over the few
// candidates and the exact test below decides; a shorter query has no
// trigram, and is read in name order until the page is full.
#include <glib.h>

#include "quantity.hpp"
#include "store.hpp"
#include "store_rows.hpp"
#include "text_fold.hpp"

namespace tarvik::backoffice {
namespace {

constexpr const char *kListingColumns =
    "SELECT id, uuid, name, sub_title, description, barcode, category, sale_price_cents, available_stock_milli,"
    " emoji, image, unit, sold_milli, disabled_at, low_stock FROM products";

ProductListing listing_of(const Statement &s) {
    ProductListing out;
    out.id = s.integer(0);
    out.row = {s.text(1),          s.text(2),           s.optional_text(3), s.optional_text(4),
               s.optional_text(5), s.optional_text(6),  s.integer(7),       from_milli(s.integer(8)),
               s.optional_text(9), s.optional_text(10), s.optional_text(11)};
    out.sold = from_milli(s.integer(12));
    out.disabled = !s.is_null(13);
    if (!s.is_null(14)) {
        out.low_stock = s.real(14);
    }
    return out;
}

// `text` for a LIKE pattern with '\' as its escape.
std::string like_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// `text` as one FTS5 phrase: within double quotes, a quote doubled.
std::string fts_phrase(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// The shortest query a trigram index serves.
constexpr long kTrigram = 3;
// A query of one or two letters is counted up to this many matches (it
// matches most of a large catalogue, and each count would read all of it).
constexpr std::int64_t kCountedShort = 1000;

// The trimmed query: the blanks a pasted code or name carries around it.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

ProductPage Store::search_products(const ProductSearch &search) {
    const std::string query = trimmed(search.query);
    const char *enabled = search.include_disabled ? "" : " WHERE disabled_at IS NULL";
    ProductPage page;
    if (query.empty()) {
        // The whole list: counted from the index on disabled_at, the page
        // read from the name index in order.
        {
            const std::string sql = std::string("SELECT COUNT(*) FROM products") + enabled;
            auto s = prepare(sql.c_str());
            s.step();
            page.total = s.integer(0);
        }
        // `+disabled_at` keeps the planner off the index on it, which would
        // have every enabled product read and sorted for one page.
        const std::string sql = std::string(kListingColumns) +
                                (search.include_disabled ? "" : " WHERE +disabled_at IS NULL") +
                                " ORDER BY search_name, id LIMIT ? OFFSET ?";
        auto s = prepare(sql.c_str());
        s.bind(1, search.limit).bind(2, search.offset);
        while (s.step()) {
            page.items.push_back(listing_of(s));
        }
        return page;
    }
    const std::string code = query.front() == '#' ? query : "#" + query;
    g_autofree char *code_lower = g_utf8_strdown(code.c_str(), -1);
    const std::string folded = fold_text(query);
    const std::string pattern = "%" + like_escaped(folded) + "%";
    // The exact test, the same with an index or without. (`+disabled_at`,
    // as for the whole list, keeps a read in name order on the name index.)
    const auto matching = [&](const char *disabled_at) {
        return std::string(search.include_disabled ? " WHERE 1 = 1"
                                                   : std::string(" WHERE ") + disabled_at + " IS NULL") +
               " AND (search_name LIKE ?1 ESCAPE '\\'"
               " OR lower(substr(uuid, 1, CAST(?3 AS INTEGER))) = ?2"
               " OR substr(barcode, 1, CAST(?5 AS INTEGER)) = ?4)";
    };
    const std::string matches = matching("disabled_at");
    const auto bind_matches = [&](Statement &s) {
        s.bind(1, std::string_view(pattern))
            .bind(2, std::string_view(code_lower))
            .bind(3, static_cast<std::int64_t>(g_utf8_strlen(code_lower, -1)))
            .bind(4, std::string_view(query))
            .bind(5, static_cast<std::int64_t>(g_utf8_strlen(query.c_str(), -1)));
    };
    const bool trigrams = g_utf8_strlen(folded.c_str(), -1) >= kTrigram && g_utf8_strlen(code_lower, -1) >= kTrigram &&
                          g_utf8_strlen(query.c_str(), -1) >= kTrigram;
    if (!trigrams) {
        // No index serves one or two letters: the name index is read in
        // order and the reading stops once the page is full; the count stops
        // at kCountedShort matches.
        {
            const std::string sql = "SELECT COUNT(*) FROM (SELECT 1 FROM products" + matches + " LIMIT ?6) AS found";
            auto s = prepare(sql.c_str());
            bind_matches(s);
            s.bind(6, kCountedShort);
            s.step();
            page.total = s.integer(0);
            page.total_capped = page.total >= kCountedShort;
        }
        const std::string sql =
            std::string(kListingColumns) + matching("+disabled_at") + " ORDER BY search_name, id LIMIT ?6 OFFSET ?7";
        auto s = prepare(sql.c_str());
        bind_matches(s);
        s.bind(6, search.limit).bind(7, search.offset);
        while (s.step()) {
            page.items.push_back(listing_of(s));
        }
        return page;
    }
    // The candidates' ids in name order, counted here, then the page's rows
    // by id. (The `|| ''` has the few candidates sorted rather than the name
    // index read through for them.)
    std::string sql =
        "SELECT id FROM products" + matches + " AND " +
        (engine() == EngineKind::sqlite ? "id IN (SELECT rowid FROM product_search WHERE product_search MATCH ?6)"
                                        : "(search_name LIKE ?1 ESCAPE '\\' OR lower(uuid) LIKE ?6 ESCAPE '\\'"
                                          " OR barcode LIKE ?7 ESCAPE '\\')") +
        " ORDER BY search_name || '', id";
    std::vector<std::int64_t> ids;
    {
        auto s = prepare(sql.c_str());
        bind_matches(s);
        const std::string phrases =
            engine() == EngineKind::sqlite
                ? fts_phrase(folded) + " OR " + fts_phrase(code_lower) + " OR " + fts_phrase(query)
                : like_escaped(code_lower) + "%";
        s.bind(6, std::string_view(phrases));
        if (engine() == EngineKind::postgresql) {
            s.bind(7, std::string_view(like_escaped(query) + "%"));
        }
        while (s.step()) {
            ids.push_back(s.integer(0));
        }
    }
    page.total = static_cast<std::int64_t>(ids.size());
    const auto first = std::min<std::size_t>(ids.size(), static_cast<std::size_t>(search.offset));
    const auto last = std::min<std::size_t>(ids.size(), first + static_cast<std::size_t>(search.limit));
    for (std::size_t i = first; i < last; ++i) {
        if (auto product = product_listing(ids[i])) {
            page.items.push_back(std::move(*product));
        }
    }
    return page;
}

void Store::refresh_catalogue_statistics() { exec("ANALYZE products"); }

std::optional<ProductListing> Store::product_listing(std::int64_t id) {
    const std::string sql = std::string(kListingColumns) + " WHERE id = ?";
    auto s = prepare(sql.c_str());
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return listing_of(s);
}

std::int64_t Store::insert_product(const ProductRow &row) {
    products_json_.reset();
    auto s = prepare(
        "INSERT INTO products (uuid, name, sub_title, description, barcode, category, sale_price_cents,"
        " available_stock_milli, seeded_stock_milli, emoji, image, unit, search_name)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11, ?12) RETURNING id");
    rows::bind_product_row(s, row);
    return rows::returned_id(s);
}

bool Store::update_product(std::int64_t id, const ProductRow &row) {
    products_json_.reset();
    // The stock given is what is on the shelf now; what was sold stays counted.
    auto s = prepare(
        "UPDATE products SET uuid = ?1, name = ?2, sub_title = ?3, description = ?4, barcode = ?5, category = ?6,"
        " sale_price_cents = ?7, available_stock_milli = ?8, seeded_stock_milli = ?8 + sold_milli, emoji = ?9,"
        " image = ?10, unit = ?11, search_name = ?12 WHERE id = ?13");
    rows::bind_product_row(s, row);
    s.bind(13, id);
    return s.run() > 0;
}

bool Store::set_product_disabled(std::int64_t id, bool disabled, std::int64_t now) {
    products_json_.reset();
    if (!disabled) {
        auto s = prepare("UPDATE products SET disabled_at = NULL WHERE id = ?");
        s.bind(1, id);
        return s.run() > 0;
    }
    auto s = prepare("UPDATE products SET disabled_at = COALESCE(disabled_at, ?) WHERE id = ?");
    s.bind(1, now).bind(2, id);
    return s.run() > 0;
}

bool Store::set_product_low_stock(std::int64_t id, std::optional<double> low_stock) {
    products_json_.reset();
    auto s = prepare("UPDATE products SET low_stock = ? WHERE id = ?");
    if (low_stock) {
        s.bind(1, *low_stock);
    } else {
        s.bind_null(1);
    }
    s.bind(2, id);
    return s.run() > 0;
}

std::optional<std::int64_t> Store::product_with_barcode(std::string_view barcode, std::int64_t except) {
    auto s = prepare("SELECT id FROM products WHERE barcode = ? AND id <> ? ORDER BY id LIMIT 1");
    s.bind(1, barcode).bind(2, except);
    if (!s.step()) {
        return std::nullopt;
    }
    return s.integer(0);
}

}  // namespace tarvik::backoffice
