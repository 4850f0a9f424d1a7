// Sales: recording them, with the stock they use, and reading them back.
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
using rows::number;

bool Store::has_sale(std::string_view transaction_id) {
    auto s = prepare("SELECT 1 FROM sales WHERE transaction_id = ?");
    s.bind(1, transaction_id);
    return s.step();
}

bool Store::record_sale(const NewSale &sale, std::int64_t now) {
    Transaction transaction(*this);
    const std::optional<std::int64_t> store_id =
        sale.store_id ? sale.store_id : home_store(sale.terminal_id, sale.staff_id);
    auto insert = prepare(
        "INSERT INTO sales (transaction_id, staff_id, terminal_id, payment_method, subtotal, discount_total,"
        " total, payload, received_at, flags, sold_at, store_id, sequence, chain, tax_rate)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (transaction_id) DO NOTHING");
    insert.bind(1, std::string_view(sale.transaction_id))
        .bind(2, sale.staff_id)
        .bind(3, sale.terminal_id)
        .bind(4, std::string_view(sale.payment_method))
        .bind(5, sale.subtotal)
        .bind(6, sale.discount_total)
        .bind(7, sale.total)
        .bind(8, std::string_view(sale.payload))
        .bind(9, now)
        .bind(10, std::string_view(sale.flags.dump()))
        .bind(11, sale.sold_at.value_or(now));
    if (store_id) {
        insert.bind(12, *store_id);
    } else {
        insert.bind_null(12);
    }
    if (sale.sequence) {
        insert.bind(13, *sale.sequence);
    } else {
        insert.bind_null(13);
    }
    insert.bind(14, sale.chain).bind(15, sale.tax_rate);
    insert.run();
    if (sqlite3_changes(db_.get()) == 0) {
        return false;
    }
    products_json_.reset();
    const std::int64_t sale_id = sqlite3_last_insert_rowid(db_.get());
    for (const SaleItem &item : sale.items) {
        prepare("INSERT INTO sale_items (sale_id, product_id, quantity, price, discount) VALUES (?, ?, ?, ?, ?)")
            .bind(1, sale_id)
            .bind(2, item.product_id)
            .bind(3, item.quantity)
            .bind(4, item.price)
            .bind(5, item.discount)
            .run();
        // Offline sales have already happened: stock never goes below zero.
        // Measured quantities have three decimals; so do the figures left.
        prepare(
            "UPDATE products SET available_stock = MAX(ROUND(available_stock - ?1, 3), 0),"
            " sold = ROUND(sold + ?1, 3) WHERE id = ?2")
            .bind(1, item.quantity)
            .bind(2, item.product_id)
            .run();
    }
    for (const std::string &uuid : sale.label_uuids) {
        prepare("UPDATE labels SET status = 'sold' WHERE uuid = ?").bind(1, std::string_view(uuid)).run();
    }
    transaction.commit();
    return true;
}

std::optional<std::int64_t> Store::home_store(std::int64_t terminal_id, std::int64_t staff_id) {
    auto s = prepare(
        "SELECT COALESCE((SELECT store_id FROM terminals WHERE id = ?), (SELECT store_id FROM staff WHERE id = ?))");
    s.bind(1, terminal_id).bind(2, staff_id);
    if (s.step() && !s.is_null(0)) {
        return s.integer(0);
    }
    return std::nullopt;
}

std::vector<NumberedRecord> Store::numbered_sales(std::optional<std::int64_t> terminal_id) {
    std::vector<NumberedRecord> out;
    auto s = prepare(
        "SELECT s.terminal_id, COALESCE(t.name, ''), s.sequence, s.transaction_id, s.payload FROM sales s"
        " LEFT JOIN terminals t ON t.id = s.terminal_id"
        " WHERE s.sequence IS NOT NULL AND (?1 IS NULL OR s.terminal_id = ?1) ORDER BY s.terminal_id, s.sequence, "
        "s.id");
    if (terminal_id) {
        s.bind(1, *terminal_id);
    }
    while (s.step()) {
        out.push_back({s.integer(0), s.text(1), s.integer(2), s.text(3), s.text(4)});
    }
    return out;
}

std::vector<std::int64_t> Store::terminals_selling(std::optional<std::int64_t> store_id) {
    std::vector<std::int64_t> out;
    auto s = prepare("SELECT DISTINCT terminal_id FROM sales WHERE ?1 IS NULL OR store_id = ?1 ORDER BY terminal_id");
    if (store_id) {
        s.bind(1, *store_id);
    }
    while (s.step()) {
        out.push_back(s.integer(0));
    }
    return out;
}

std::optional<double> Store::store_tax_rate(std::int64_t store_id) {
    auto s = prepare("SELECT tax_rate FROM stores WHERE id = ?");
    s.bind(1, store_id);
    if (s.step() && !s.is_null(0)) {
        return s.real(0);
    }
    return std::nullopt;
}

std::map<std::int64_t, ProductFacts> Store::product_facts(const std::vector<std::int64_t> &ids) {
    std::map<std::int64_t, ProductFacts> out;
    for (const std::int64_t id : ids) {
        auto s = prepare("SELECT sale_price, available_stock, unit FROM products WHERE id = ?");
        s.bind(1, id);
        if (s.step()) {
            out.emplace(id, ProductFacts{s.real(0), s.real(1), s.optional_text(2)});
        }
    }
    return out;
}

std::int64_t Store::sale_count() {
    auto s = prepare("SELECT COUNT(*) FROM sales");
    return s.step() ? s.integer(0) : 0;
}

std::vector<std::pair<std::string, std::string>> Store::sale_payloads() {
    std::vector<std::pair<std::string, std::string>> out;
    auto s = prepare("SELECT transaction_id, payload FROM sales ORDER BY id");
    while (s.step()) {
        out.emplace_back(s.text(0), s.text(1));
    }
    return out;
}

void Store::clear_sales() {
    Transaction transaction(*this);
    exec("DELETE FROM sale_items");
    exec("DELETE FROM sales");
    exec("UPDATE products SET available_stock = seeded_stock, sold = 0");
    exec("UPDATE labels SET status = 'available' WHERE status = 'sold'");
    transaction.commit();
    products_json_.reset();
}

}  // namespace tarvik::backoffice
