// Sales: recording them, with the stock they use, and reading them back.
#include <algorithm>

#include "money.hpp"
#include "quantity.hpp"
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
namespace {

// Takes the names out of a stored flags array: [{"flag":"conflicting_copy","received_at":5}] gives
// one name. Parsing is set not to throw, so unreadable text is simply not an array and gives no
// names; entries without a textual "flag" are skipped.
std::vector<std::string> flag_names(const std::string &json_text) {
    std::vector<std::string> names;
    const Json flags = Json::parse(json_text, nullptr, false);
    if (flags.is_array()) {
        for (const Json &flag : flags) {
            if (flag.is_object() && flag.contains("flag") && flag["flag"].is_string()) {
                names.push_back(flag["flag"].get<std::string>());
            }
        }
    }
    return names;
}

}  // namespace

// The terminal is part of the test because a transaction id is unique only within its terminal.
bool Store::has_sale(std::int64_t terminal_id, std::string_view transaction_id) {
    auto s = prepare("SELECT 1 FROM sales WHERE terminal_id = ? AND transaction_id = ?");
    s.bind(1, terminal_id).bind(2, transaction_id);
    return s.step();
}

// Books a sale or refund with its lines, stock changes, refund link and labels in one transaction.
// The insert into sales comes first and decides: if the terminal already has this transaction id,
// record_repeat handles the copy and no stock is touched, so a terminal may send the same sale
// again without its being counted twice.
SaleRecorded Store::record_sale(const NewSale &sale, std::int64_t now) {
    // The digest stands for the sale's content: record_repeat compares it to tell the same record
    // sent again from a different one under the same id.
    const std::string digest = sale.content_digest.empty() ? sale_content_digest(sale.payload) : sale.content_digest;
    Transaction transaction(*this);
    // The store is settled now and kept with the sale, so moving the terminal or the staff member
    // to another store later does not move past sales.
    const std::optional<std::int64_t> store_id =
        sale.store_id ? sale.store_id : home_store(sale.terminal_id, sale.staff_id);
    // One statement that cannot book the sale twice: the unique key on
    // (terminal, transaction id) turns a concurrent second insert, from this
    // process or another, into no row.
    std::optional<std::int64_t> sale_id;
    {
        auto insert = prepare(
            "INSERT INTO sales (terminal_id, transaction_id, staff_id, payment_method, subtotal_cents,"
            " discount_total_cents, total_cents, payload, content_digest, received_at, flags, sold_at, store_id,"
            " sequence, chain, tax_rate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
            " ON CONFLICT (terminal_id, transaction_id) DO NOTHING RETURNING id");
        // Amounts become whole cents here, and a sale without its own time of sale takes the time
        // it was received.
        insert.bind(1, sale.terminal_id)
            .bind(2, std::string_view(sale.transaction_id))
            .bind(3, sale.staff_id)
            .bind(4, std::string_view(sale.payment_method))
            .bind(5, to_cents(sale.subtotal))
            .bind(6, to_cents(sale.discount_total))
            .bind(7, to_cents(sale.total))
            .bind(8, std::string_view(sale.payload))
            .bind(9, std::string_view(digest))
            .bind(10, now)
            .bind(11, std::string_view(sale.flags.dump()))
            .bind(12, sale.sold_at.value_or(now));
        if (store_id) {
            insert.bind(13, *store_id);
        } else {
            insert.bind_null(13);
        }
        if (sale.sequence) {
            insert.bind(14, *sale.sequence);
        } else {
            insert.bind_null(14);
        }
        insert.bind(15, sale.chain).bind(16, sale.tax_rate);
        if (insert.step()) {
            sale_id = insert.integer(0);
        }
        insert.run();
    }
    // The commit is needed on this path too, since record_repeat may have kept a conflicting copy
    // and flagged the booked sale.
    if (!sale_id) {
        const SaleRecorded outcome = record_repeat(sale, digest, now);
        transaction.commit();
        return outcome;
    }
    // The catalogue version first: every writer of the catalogue takes its
    // row before any product's, so concurrent sales never wait on each other
    // in a circle.
    exec("UPDATE catalogue_version SET version = version + 1");
    // Quantities are gathered per product first, so that a product on several lines is updated
    // once: lines of 1.5 and 0.5 become one change of 2000.
    std::map<std::int64_t, std::int64_t> units;  // thousandths
    std::int64_t line_no = 0;
    // Lines are numbered from 1 in the order of the sale, which sold_lines uses to list one sale.
    // A line without an amount of its own stores NULL, not 0.
    for (const SaleItem &item : sale.items) {
        prepare(
            "INSERT INTO sale_items (sale_id, product_id, quantity_milli, price_cents, discount_cents, amount_cents,"
            " line_no) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, *sale_id)
            .bind(2, item.product_id)
            .bind(3, to_milli(item.quantity))
            .bind(4, to_cents(item.price))
            .bind(5, to_cents(item.discount))
            .bind(6, item.amount ? std::optional<std::int64_t>(to_cents(*item.amount)) : std::nullopt)
            .bind(7, ++line_no)
            .run();
        units[item.product_id] += to_milli(item.quantity);
    }
    // Stock and the sold count move in opposite directions, and each stops at 0. Selling 3000 with
    // 2000 in stock leaves stock 0 but adds the full 3000 to sold; refunding 1500 when only 1000
    // is counted as sold leaves sold 0 but adds the full 1500 to stock.
    for (const auto &[product_id, quantity] : units) {
        if (sale.is_refund) {
            // Returned goods go back on the shelf.
            prepare(
                "UPDATE products SET available_stock_milli = available_stock_milli + ?1,"
                " sold_milli = CASE WHEN sold_milli > ?1 THEN sold_milli - ?1 ELSE 0 END WHERE id = ?2")
                .bind(1, quantity)
                .bind(2, product_id)
                .run();
            continue;
        }
        // Offline sales have already happened: stock never goes below zero.
        prepare(
            "UPDATE products SET available_stock_milli = CASE WHEN available_stock_milli > ?1"
            " THEN available_stock_milli - ?1 ELSE 0 END, sold_milli = sold_milli + ?1 WHERE id = ?2")
            .bind(1, quantity)
            .bind(2, product_id)
            .run();
    }
    if (sale.is_refund) {
        // A refund may arrive before its original (the original's terminal
        // was offline): it is held unmatched until the original comes.
        auto link = prepare(
            "INSERT INTO refund_links (sale_id, refund_of, unmatched, approved_by, approval) VALUES (?1, ?2,"
            " CASE WHEN EXISTS (SELECT 1 FROM sales WHERE transaction_id = ?2) THEN 0 ELSE 1 END, ?3, ?4)");
        // ?2 is both the stored reference and the id looked up for `unmatched`. The lookup names
        // no terminal, so a refund made at one terminal matches a sale booked by another.
        link.bind(1, *sale_id).bind(2, std::string_view(sale.refund_of));
        if (sale.approved_by) {
            link.bind(3, *sale.approved_by);
        } else {
            link.bind_null(3);
        }
        // This is the mark approval_used searches for; a refund without one stores NULL, which no
        // mark equals.
        if (sale.approval_mark) {
            link.bind(4, std::string_view(*sale.approval_mark));
        } else {
            link.bind_null(4);
        }
        link.run();
    } else {
        // The other half of the unmatched rule: when an original arrives after its refunds, the
        // refunds waiting for it are released. For most sales no link refers to them and nothing
        // changes.
        prepare("UPDATE refund_links SET unmatched = 0 WHERE refund_of = ?")
            .bind(1, std::string_view(sale.transaction_id))
            .run();
    }
    // The labels are marked in the same transaction as the sale; clear_sales makes them available
    // again.
    for (const std::string &uuid : sale.label_uuids) {
        prepare("UPDATE labels SET status = 'sold' WHERE uuid = ?").bind(1, std::string_view(uuid)).run();
    }
    transaction.commit();
    // The stock has changed, so products_json_ no longer holds. The path for a repeated sale
    // returns earlier and leaves it alone, having changed no product.
    products_json_.reset();
    return SaleRecorded::recorded;
}

// Answers for a sale that may already be booked, without booking it: nullopt means the terminal
// has no sale under this id. It is more than a lookup, though, since for a known id with other
// content record_repeat stores the copy and flags the sale.
std::optional<SaleRecorded> Store::repeat_of(const NewSale &sale, std::int64_t now) {
    if (!has_sale(sale.terminal_id, sale.transaction_id)) {
        return std::nullopt;
    }
    const std::string digest = sale.content_digest.empty() ? sale_content_digest(sale.payload) : sale.content_digest;
    Transaction transaction(*this);
    const SaleRecorded outcome = record_repeat(sale, digest, now);
    transaction.commit();
    return outcome;
}

// The terminal already booked a sale under this id: the same record again is
// a repeat; other content is kept aside (once per content) and the booked
// sale flagged, so that the shop sees both.
SaleRecorded Store::record_repeat(const NewSale &sale, const std::string &digest, std::int64_t now) {
    // Both callers, record_sale and repeat_of, hold the transaction and commit after this returns;
    // nothing is committed here.
    std::int64_t booked_id = 0;
    std::string flags_text;
    {
        auto booked =
            prepare("SELECT id, content_digest, flags FROM sales WHERE terminal_id = ? AND transaction_id = ?");
        booked.bind(1, sale.terminal_id).bind(2, std::string_view(sale.transaction_id));
        // Reached when the insert was refused or has_sale found the sale, yet the row cannot be
        // read; there is then no outcome to report, so the call fails instead of dropping the sale
        // silently.
        if (!booked.step()) {
            throw StoreError("sale " + sale.transaction_id + " is neither booked nor bookable");
        }
        // Equal content needs no trace: nothing is written and the first booking stands.
        if (booked.text(1) == digest) {
            return SaleRecorded::repeated;
        }
        booked_id = booked.integer(0);
        flags_text = booked.text(2);
    }
    // True only when this content is seen for the first time. The same conflicting copy sent again
    // is still answered as conflicting, but adds no row and does not touch the flags.
    bool kept = false;
    {
        auto keep = prepare(
            "INSERT INTO sale_conflicts (terminal_id, transaction_id, content_digest, payload, received_at)"
            " VALUES (?, ?, ?, ?, ?) ON CONFLICT (terminal_id, transaction_id, content_digest) DO NOTHING RETURNING "
            "id");
        keep.bind(1, sale.terminal_id)
            .bind(2, std::string_view(sale.transaction_id))
            .bind(3, std::string_view(digest))
            .bind(4, std::string_view(sale.payload))
            .bind(5, now);
        kept = keep.step();
        keep.run();
    }
    if (kept) {
        // Flags that cannot be read as an array are replaced by an empty one, so that the conflict
        // can still be recorded.
        Json flags = Json::parse(flags_text, nullptr, false);
        if (!flags.is_array()) {
            flags = Json::array();
        }
        // A sale carries this flag once. A second copy with yet another content gets its own row
        // in sale_conflicts, but the flag keeps the time of the first.
        const bool flagged = std::any_of(flags.begin(), flags.end(), [](const Json &flag) {
            return flag.is_object() && flag.value("flag", "") == "conflicting_copy";
        });
        if (!flagged) {
            flags.push_back({{"flag", "conflicting_copy"}, {"received_at", now}});
            prepare("UPDATE sales SET flags = ? WHERE id = ?")
                .bind(1, std::string_view(flags.dump()))
                .bind(2, booked_id)
                .run();
        }
    }
    return SaleRecorded::conflicting;
}

// The terminal's store wins, and the staff member's is used only when the terminal has none or is
// unknown. When neither has a store the single row holds NULL, which becomes nullopt.
std::optional<std::int64_t> Store::home_store(std::int64_t terminal_id, std::int64_t staff_id) {
    auto s = prepare(
        "SELECT COALESCE((SELECT store_id FROM terminals WHERE id = ?), (SELECT store_id FROM staff WHERE id = ?))");
    s.bind(1, terminal_id).bind(2, staff_id);
    if (s.step() && !s.is_null(0)) {
        return s.integer(0);
    }
    return std::nullopt;
}

// Sales that carry a receipt sequence, refunds among them, in the order of their numbers; those
// without one are left out. Sales sharing a number follow each other by row id, so the order is
// the same at every call.
std::vector<NumberedRecord> Store::numbered_sales(std::optional<std::int64_t> terminal_id) {
    std::vector<NumberedRecord> out;
    // One terminal's is a search of the (terminal, sequence) index; the
    // statement for every terminal would scan all of it.
    auto s = prepare(terminal_id ? "SELECT s.terminal_id, COALESCE(t.name, ''), s.sequence, s.transaction_id, s.payload"
                                   " FROM sales s LEFT JOIN terminals t ON t.id = s.terminal_id"
                                   " WHERE s.terminal_id = ?1 AND s.sequence IS NOT NULL ORDER BY s.sequence, s.id"
                                 : "SELECT s.terminal_id, COALESCE(t.name, ''), s.sequence, s.transaction_id, s.payload"
                                   " FROM sales s LEFT JOIN terminals t ON t.id = s.terminal_id"
                                   " WHERE s.sequence IS NOT NULL ORDER BY s.terminal_id, s.sequence, s.id");
    // Only the statement for one terminal has a parameter.
    if (terminal_id) {
        s.bind(1, *terminal_id);
    }
    while (s.step()) {
        out.push_back({s.integer(0), s.text(1), s.integer(2), s.text(3), s.text(4)});
    }
    return out;
}

// In ascending order and with duplicates kept; rebuild_receipt_gaps hands the list to
// count_numbers.
std::vector<std::int64_t> Store::receipt_sequences(std::int64_t terminal_id) {
    std::vector<std::int64_t> out;
    auto s = prepare("SELECT sequence FROM sales WHERE terminal_id = ? AND sequence IS NOT NULL ORDER BY sequence");
    s.bind(1, terminal_id);
    while (s.step()) {
        out.push_back(s.integer(0));
    }
    return out;
}

// `ranges` limits only the ranges listed, not the count. With the gaps 5 to 7 and 10 to 10, a
// limit of 1 lists the first alone while missing_count is still 3 + 1 = 4.
ReceiptGaps Store::receipt_gaps(std::int64_t terminal_id, std::int64_t ranges) {
    ReceiptGaps out;
    {
        auto s = prepare(
            "SELECT COALESCE(SUM(last_sequence - first_sequence + 1), 0) FROM receipt_gaps WHERE terminal_id = ?");
        s.bind(1, terminal_id);
        s.step();
        out.missing_count = s.integer(0);
    }
    auto s = prepare(
        "SELECT first_sequence, last_sequence FROM receipt_gaps WHERE terminal_id = ? ORDER BY first_sequence"
        " LIMIT ?");
    s.bind(1, terminal_id).bind(2, ranges);
    while (s.step()) {
        out.missing.emplace_back(s.integer(0), s.integer(1));
    }
    return out;
}

// Recomputes the table from the sales alone, for all terminals, after emptying it. It opens no
// transaction of its own, so the delete and the inserts are one step only if the caller holds one.
void Store::rebuild_receipt_gaps() {
    exec("DELETE FROM receipt_gaps");
    // The terminals are gathered first, so that this query is finished before the loop below reads
    // and writes with others.
    std::vector<std::int64_t> terminals;
    {
        auto s = prepare(
            "SELECT DISTINCT terminal_id FROM sales WHERE terminal_id IS NOT NULL AND sequence IS NOT NULL"
            " ORDER BY terminal_id");
        while (s.step()) {
            terminals.push_back(s.integer(0));
        }
    }
    for (const std::int64_t terminal : terminals) {
        TerminalReceipts receipts;
        count_numbers(receipts, receipt_sequences(terminal));
        // Both ends of a range belong to the gap, as the + 1 in receipt_gaps expects; a single
        // missing number has first equal to last.
        for (const auto &[first, last] : receipts.missing) {
            prepare("INSERT INTO receipt_gaps (terminal_id, first_sequence, last_sequence) VALUES (?, ?, ?)")
                .bind(1, terminal)
                .bind(2, first)
                .bind(3, last)
                .run();
        }
    }
}

// With a store, this gives the terminals that have sales booked for that store, which need not be
// the store they belong to now. Refunds count as sales here. The ids come in ascending order.
std::vector<std::int64_t> Store::terminals_selling(std::optional<std::int64_t> store_id) {
    std::vector<std::int64_t> out;
    // By terminal, each looked up in the sales by its index, rather than
    // every sale read for the few terminals there are. One statement with
    // and one without the store: PostgreSQL reads every sale once per
    // terminal for an OR of the two.
    auto s = prepare(store_id ? "SELECT t.id FROM terminals t WHERE EXISTS (SELECT 1 FROM sales s"
                                " WHERE s.terminal_id = t.id AND s.store_id = ?1) ORDER BY t.id"
                              : "SELECT t.id FROM terminals t WHERE CAST(?1 AS BIGINT) IS NULL AND EXISTS"
                                " (SELECT 1 FROM sales s WHERE s.terminal_id = t.id) ORDER BY t.id");
    // Both statements have ?1. In the one for all stores it is bound to NULL, which makes its IS
    // NULL test true.
    if (store_id) {
        s.bind(1, *store_id);
    } else {
        s.bind_null(1);
    }
    while (s.step()) {
        out.push_back(s.integer(0));
    }
    return out;
}

// nullopt covers both an unknown store and a store without a rate; a rate of 0 is returned as 0,
// so callers can tell the two apart.
std::optional<double> Store::store_tax_rate(std::int64_t store_id) {
    auto s = prepare("SELECT tax_rate FROM stores WHERE id = ?");
    s.bind(1, store_id);
    if (s.step() && !s.is_null(0)) {
        return s.real(0);
    }
    return std::nullopt;
}

// Ids without a product are missing from the result, so look an id up before using it. Prices
// leave here as decimal amounts, 1250 cents as 12.5, and stock in whole units rather than
// thousandths.
std::map<std::int64_t, ProductFacts> Store::product_facts(const std::vector<std::int64_t> &ids) {
    std::map<std::int64_t, ProductFacts> out;
    for (const std::int64_t id : ids) {
        auto s = prepare("SELECT sale_price_cents, available_stock_milli, unit FROM products WHERE id = ?");
        s.bind(1, id);
        if (s.step()) {
            out.emplace(id, ProductFacts{static_cast<double>(s.integer(0)) / 100.0, from_milli(s.integer(1)),
                                         s.optional_text(2)});
        }
    }
    return out;
}

// Counts refunds as well, since they are rows of sales too.
std::int64_t Store::sale_count() {
    auto s = prepare("SELECT COUNT(*) FROM sales");
    return s.step() ? s.integer(0) : 0;
}

// In the order of booking, which is not always the order of sale: an offline terminal's sales are
// booked when they arrive.
std::vector<std::pair<std::string, std::string>> Store::sale_payloads() {
    std::vector<std::pair<std::string, std::string>> out;
    auto s = prepare("SELECT transaction_id, payload FROM sales ORDER BY id");
    while (s.step()) {
        out.emplace_back(s.text(0), s.text(1));
    }
    return out;
}

// Removes sales, refunds, shifts and receipt gaps, and puts stock and labels back, in one
// transaction. Rows that refer to others go first: links, lines and cash moves before the sales
// and shifts they belong to.
void Store::clear_sales() {
    Transaction transaction(*this);
    exec("DELETE FROM refund_links");
    exec("DELETE FROM cash_moves");
    exec("DELETE FROM shifts");
    exec("DELETE FROM sale_items");
    exec("DELETE FROM sale_conflicts");
    exec("DELETE FROM sales");
    exec("DELETE FROM receipt_gaps");
    // The seeded stock is what there would be had nothing been sold. update_product keeps it as
    // stock plus sold, so 8000 on the shelf with 3000 sold goes back to 11000.
    exec("UPDATE products SET available_stock_milli = seeded_stock_milli, sold_milli = 0");
    exec("UPDATE labels SET status = 'available' WHERE status = 'sold'");
    transaction.commit();
    products_json_.reset();
}

// ---- Sales for reports ----

std::vector<SaleRow> Store::sales_between(std::int64_t from, std::int64_t to, std::optional<std::int64_t> store_id) {
    // Both sales and refunds received for the period, by time of sale, with `from` included and
    // `to` not.
    SaleFilter filter;
    filter.from = from;
    filter.to = to;
    filter.store_id = store_id;
    return sales_matching(filter);
}

namespace {

// The conditions of a filter, only those it sets, so that the database can
// use the index a condition has (the time of sale, a store's sales, a
// transaction id); the parameters numbered from 1 in the order bind_filter
// binds them.
std::string sale_conditions(const SaleFilter &filter, int *after = nullptr) {
    // The period is always present and takes ?1 and ?2, so the first optional condition gets ?3. A
    // filter with only a store and a transaction id gives s.store_id = ?3 and s.transaction_id =
    // ?4.
    std::string sql = " s.sold_at >= ?1 AND s.sold_at < ?2";
    int next = 3;
    const auto add = [&](bool set, const char *condition) {
        if (set) {
            sql += std::string(" AND ") + condition + std::to_string(next++);
        }
    };
    add(filter.store_id.has_value(), "s.store_id = ?");
    add(filter.terminal_id.has_value(), "s.terminal_id = ?");
    add(filter.staff_id.has_value(), "s.staff_id = ?");
    add(filter.payment_method.has_value(), "s.payment_method = ?");
    add(filter.transaction_id.has_value(), "s.transaction_id = ?");
    // Takes no parameter, so bind_filter has no counterpart to it. It reads the alias r, so each
    // query using these conditions must join refund_links under that name. An empty flags array is
    // stored as the text [].
    if (filter.flagged_only) {
        sql += " AND (s.flags <> '[]' OR COALESCE(r.unmatched, 0) <> 0)";
    }
    // The first number still free, for parameters the caller adds after the conditions.
    if (after != nullptr) {
        *after = next;
    }
    return sql;
}

// Binds what sale_conditions asks for.
void bind_filter(Statement &s, const SaleFilter &filter) {
    // The numbers are not passed between the two functions: both skip unset fields and count on
    // from 3. A condition added to sale_conditions must be bound here at the same place in the
    // order, or later values land on the wrong parameters.
    s.bind(1, filter.from).bind(2, filter.to);
    int next = 3;
    for (const auto &value : {filter.store_id, filter.terminal_id, filter.staff_id}) {
        if (value) {
            s.bind(next++, *value);
        }
    }
    for (const auto &value : {filter.payment_method, filter.transaction_id}) {
        if (value) {
            s.bind(next++, std::string_view(*value));
        }
    }
}

}  // namespace

// Reads sales and refunds matching the filter, a page at a time if a limit or offset is given. The
// row id in the ordering settles sales of the same second or moment, so that pages neither repeat
// nor skip one while the data stays the same.
std::vector<SaleRow> Store::sales_matching(const SaleFilter &filter, std::int64_t offset, std::int64_t limit) {
    // The outer joins keep a sale whose terminal, store or staff member is unknown, with an empty
    // name. The text ends in WHERE because sale_conditions continues it. In the item count, two
    // pieces of a product without a unit and one line of 350 thousandths of a measured one make
    // 2000 + 1000, that is 3 items.
    static const std::string kSelect = std::string(
        "SELECT s.transaction_id, s.sold_at, s.received_at, COALESCE(t.name, ''), COALESCE(s.store_id, 0),"
        " COALESCE(st.name, ''), COALESCE(f.name, ''), s.payment_method, s.total_cents, s.flags,"
        // A weighed or measured line is one item, whatever it weighs.
        " (SELECT COALESCE(SUM(CASE WHEN p.unit IS NULL THEN i.quantity_milli ELSE 1000 END), 0) FROM sale_items i"
        " LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = s.id),"
        " s.subtotal_cents, s.discount_total_cents, COALESCE(s.tax_rate, 0), s.terminal_id, s.sequence,"
        " r.refund_of, COALESCE(r.unmatched, 0), s.id"
        " FROM sales s LEFT JOIN terminals t ON t.id = s.terminal_id LEFT JOIN stores st ON st.id = s.store_id"
        " LEFT JOIN staff f ON f.id = s.staff_id LEFT JOIN refund_links r ON r.sale_id = s.id WHERE");
    int next = 0;
    std::string sql = kSelect + sale_conditions(filter, &next) +
                      (filter.newest_first ? " ORDER BY s.sold_at DESC, s.id DESC" : " ORDER BY s.sold_at, s.id");
    // Without a limit the statement has none.
    const bool limited = limit != INT64_MAX || offset != 0;
    // The page's parameters follow those of the filter: with only a store set, the store is ?3,
    // the limit ?4 and the offset ?5.
    if (limited) {
        sql += " LIMIT ?" + std::to_string(next) + " OFFSET ?" + std::to_string(next + 1);
    }
    std::vector<SaleRow> rows;
    auto s = prepare(sql.c_str());
    bind_filter(s, filter);
    if (limited) {
        s.bind(next, limit).bind(next + 1, offset);
    }
    while (s.step()) {
        SaleRow row;
        row.transaction_id = s.text(0);
        row.sold_at = s.integer(1);
        row.received_at = s.integer(2);
        row.terminal = s.text(3);
        row.store_id = s.integer(4);
        row.store = s.text(5);
        row.staff = s.text(6);
        row.payment_method = s.text(7);
        row.total_cents = s.integer(8);
        row.flags = flag_names(s.text(9));
        // The whole records are kept beside the bare names, as they also hold details such as
        // received_at; text that is no array becomes an empty one.
        row.flag_records = Json::parse(s.text(9), nullptr, false);
        if (!row.flag_records.is_array()) {
            row.flag_records = Json::array();
        }
        row.items = from_milli(s.integer(10));
        // Tax is what the total holds beyond the lines after the order discount.
        row.tax_cents = row.total_cents - (s.integer(11) - s.integer(12));
        row.tax_rate = s.real(13);
        row.terminal_id = s.integer(14);
        if (!s.is_null(15)) {
            row.sequence = s.integer(15);
        }
        // A refund is known by its row in refund_links, not by the sign of its total, which is not
        // negated.
        row.is_refund = !s.is_null(16);
        row.refund_of = s.is_null(16) ? "" : s.text(16);
        // Added to the names only, not to flag_records: it comes from the refund's link and is
        // gone once the original sale has been booked.
        if (s.integer(17) != 0) {
            row.flags.push_back("unmatched");
        }
        row.subtotal_cents = s.integer(11);
        row.discount_cents = s.integer(12);
        row.sale_id = s.integer(18);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Refunds are counted like sales but subtracted from the sum: sales of 5000 and 2000 with a refund
// of 1500 give a count of 3 and a net of 5500. With no match both are 0.
SaleSum Store::sales_sum(const SaleFilter &filter) {
    static const std::string kSelect =
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN r.sale_id IS NULL THEN s.total_cents ELSE -s.total_cents END), 0)"
        " FROM sales s LEFT JOIN refund_links r ON r.sale_id = s.id WHERE";
    auto s = prepare((kSelect + sale_conditions(filter)).c_str());
    bind_filter(s, filter);
    SaleSum sum;
    if (s.step()) {
        sum.count = s.integer(0);
        sum.net_cents = s.integer(1);
    }
    return sum;
}

// Given a sale id, it returns that sale's lines in their order and ignores the period and the
// store; the sale may then be a refund. Without one, it returns the lines of the period's sales
// and leaves refunds out.
std::vector<SaleLineRow> Store::sold_lines(std::int64_t from, std::int64_t to, std::optional<std::int64_t> store_id,
                                           std::optional<std::int64_t> sale_id) {
    std::vector<SaleLineRow> lines;
    // Two statements, so that each reads by its own index: the sale's id, or
    // the time of sale.
    auto s = prepare(sale_id ? "SELECT i.sale_id, i.product_id, COALESCE(p.uuid, ''), COALESCE(p.name, ''), p.unit,"
                               " i.quantity_milli, i.price_cents, i.discount_cents, i.amount_cents FROM sale_items i"
                               " LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ?1 ORDER BY i.line_no"
                             : "SELECT i.sale_id, i.product_id, COALESCE(p.uuid, ''), COALESCE(p.name, ''), p.unit,"
                               " i.quantity_milli, i.price_cents, i.discount_cents, i.amount_cents FROM sales s"
                               " JOIN sale_items i ON i.sale_id = s.id LEFT JOIN products p ON p.id = i.product_id"
                               " WHERE s.sold_at >= ?1 AND s.sold_at < ?2 AND (CAST(?3 AS BIGINT) IS NULL OR"
                               " s.store_id = ?3) AND NOT EXISTS (SELECT 1 FROM refund_links r WHERE r.sale_id = s.id)"
                               " ORDER BY s.id");
    if (sale_id) {
        s.bind(1, *sale_id);
    } else {
        s.bind(1, from).bind(2, to);
        s.bind(3, store_id);
    }
    while (s.step()) {
        // The values follow the order of SaleLineRow's fields. Prices, discounts and amounts stay
        // in cents, the quantity becomes whole units, and a line stored without an amount keeps
        // none.
        lines.push_back({s.integer(0), s.integer(1), s.text(2), s.text(3), s.optional_text(4), from_milli(s.integer(5)),
                         s.integer(6), s.integer(7),
                         s.is_null(8) ? std::nullopt : std::optional<std::int64_t>(s.integer(8))});
    }
    return lines;
}

// Counts and sums the sales, without refunds, between each pair of neighbouring bounds: 0, 10, 20
// give the periods 0 to 10 and 10 to 20, a sale at 10 falling in the second. Fewer than two bounds
// make no period and give an empty result.
std::vector<PeriodTotals> Store::sale_totals(const std::vector<std::int64_t> &bounds,
                                             std::optional<std::int64_t> store_id) {
    if (bounds.size() < 2) {
        return {};
    }
    const std::size_t periods = bounds.size() - 1;
    // The periods as a table of (number, start, end), each counted and summed
    // by its own search of the time-of-sale index (or the store's): a join
    // by range leaves PostgreSQL to guess how many sales each period holds,
    // and for one store it then reads every sale of the store.
    std::string sql = "WITH periods (n, lo, hi) AS (VALUES ";
    // ?1 is the store, so period i takes the three numbers from 3 * i + 2: ?2 to ?4 for the first,
    // ?5 to ?7 for the second. The casts tell PostgreSQL the type of parameters that stand alone
    // in VALUES.
    for (std::size_t i = 0; i < periods; ++i) {
        const std::string n = std::to_string(3 * i + 2);
        sql += std::string(i == 0 ? "" : ", ") + "(CAST(?" + n + " AS BIGINT), CAST(?" + std::to_string(3 * i + 3) +
               " AS BIGINT), CAST(?" + std::to_string(3 * i + 4) + " AS BIGINT))";
    }
    // Used twice below, for the count and for the sum, and its last parenthesis closes the
    // subquery each time. ?1 appears in both forms, because it is bound with or without a store.
    const std::string in_period = " FROM sales s WHERE s.sold_at >= p.lo AND s.sold_at < p.hi AND " +
                                  std::string(store_id ? "s.store_id = ?1" : "CAST(?1 AS BIGINT) IS NULL") +
                                  " AND NOT EXISTS (SELECT 1 FROM refund_links r WHERE r.sale_id = s.id))";
    sql += ") SELECT p.n, (SELECT COUNT(*)" + in_period + ", (SELECT COALESCE(SUM(s.total_cents), 0)" + in_period +
           " FROM periods p";
    auto s = prepare(sql.c_str());
    s.bind(1, store_id);
    for (std::size_t i = 0; i < periods; ++i) {
        const int at = static_cast<int>(3 * i + 2);
        s.bind(at, static_cast<std::int64_t>(i)).bind(at + 1, bounds[i]).bind(at + 2, bounds[i + 1]);
    }
    // Sized beforehand and filled by the period's number, since the query has no ORDER BY: out[i]
    // is the period from bounds[i] to bounds[i + 1].
    std::vector<PeriodTotals> out(periods);
    while (s.step()) {
        const std::int64_t n = s.integer(0);
        if (n >= 0 && static_cast<std::size_t>(n) < periods) {
            out[static_cast<std::size_t>(n)] = {s.integer(1), s.integer(2)};
        }
    }
    return out;
}

// The threshold is in whole units and the stock in thousandths, hence the factor: a threshold of
// 2.5 lists a product at 2500 or less. Products without a threshold and disabled ones are left
// out, and the smallest stock comes first.
std::vector<LowStock> Store::low_stock(std::int64_t limit) {
    std::vector<LowStock> out;
    auto s = prepare(
        "SELECT id, uuid, name, available_stock_milli, low_stock FROM products WHERE low_stock IS NOT NULL AND "
        "disabled_at IS NULL"
        " AND available_stock_milli <= low_stock * 1000 ORDER BY available_stock_milli, id LIMIT ?");
    s.bind(1, limit);
    while (s.step()) {
        out.push_back({s.integer(0), s.text(1), s.text(2), from_milli(s.integer(3)), s.real(4)});
    }
    return out;
}

// Quantities per unit of measure, in whole units rather than thousandths. The unit is the one the
// product has now, and products without a unit are left out, so a unit with no lines in the period
// has no entry.
std::map<std::string, double> Store::measured_between(std::int64_t from, std::int64_t to,
                                                      std::optional<std::int64_t> store_id) {
    std::map<std::string, double> out;
    auto s = prepare(
        "SELECT p.unit, SUM(i.quantity_milli) FROM sale_items i JOIN sales s ON s.id = i.sale_id"
        " JOIN products p ON p.id = i.product_id WHERE p.unit IS NOT NULL AND s.sold_at >= ?1 AND s.sold_at < ?2"
        " AND (CAST(?3 AS BIGINT) IS NULL OR s.store_id = ?3) GROUP BY p.unit ORDER BY p.unit");
    s.bind(1, from).bind(2, to);
    s.bind(3, store_id);
    while (s.step()) {
        out[s.text(0)] = from_milli(s.integer(1));
    }
    return out;
}

}  // namespace tarvik::backoffice
