// Returns and shifts: which sale a refund pays back, what its refunds have
// returned so far, and the shifts the terminals close. Money here is kept in
// whole cents.
#include <cmath>

#include "quantity.hpp"
#include "security.hpp"
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {

namespace {

// Keeps a NULL column apart from a stored 0: shifts_between reads a shift's store, opener, closer
// and sequence numbers through it, and each of them may be absent.
std::optional<std::int64_t> optional_integer(const Statement &s, int column) {
    if (s.is_null(column)) {
        return std::nullopt;
    }
    return s.integer(column);
}

}  // namespace

// Adds up the sale's lines per product, so a product on two lines of 1000 and 500 comes back as
// 1500. The id alone is matched, whichever terminal booked it, and a sale that is itself a refund
// is left out by its row in refund_links. An unknown id gives an empty map.
std::map<std::int64_t, std::int64_t> Store::sold_thousandths(std::string_view transaction_id) {
    std::map<std::int64_t, std::int64_t> units;
    auto s = prepare(
        "SELECT i.product_id, SUM(i.quantity_milli) FROM sales s JOIN sale_items i ON i.sale_id = s.id"
        " WHERE s.transaction_id = ? AND NOT EXISTS (SELECT 1 FROM refund_links r WHERE r.sale_id = s.id)"
        " GROUP BY i.product_id");
    s.bind(1, transaction_id);
    while (s.step()) {
        units[s.integer(0)] = s.integer(1);  // thousandths as stored
    }
    return units;
}

// The counterpart of sold_thousandths: it goes from the links that name this transaction to the
// lines of the refunds themselves. Refund lines are stored with the sign they came with, not
// negated, and a refund still held as unmatched counts too. A product without an entry has had
// nothing returned.
std::map<std::int64_t, std::int64_t> Store::returned_thousandths(std::string_view transaction_id) {
    std::map<std::int64_t, std::int64_t> units;
    auto s = prepare(
        "SELECT i.product_id, SUM(i.quantity_milli) FROM refund_links r JOIN sale_items i ON i.sale_id = r.sale_id"
        " WHERE r.refund_of = ? GROUP BY i.product_id");
    s.bind(1, transaction_id);
    while (s.step()) {
        units[s.integer(0)] = s.integer(1);  // thousandths as stored
    }
    return units;
}

// A SUM without GROUP BY gives one row even when no sale matches, and its value is then NULL. That
// is how an unknown transaction (nullopt) is told from a sale whose total is 0.
std::optional<std::int64_t> Store::paid_cents(std::string_view transaction_id) {
    auto s = prepare(
        "SELECT SUM(s.total_cents) FROM sales s WHERE s.transaction_id = ?"
        " AND NOT EXISTS (SELECT 1 FROM refund_links r WHERE r.sale_id = s.id)");
    s.bind(1, transaction_id);
    if (!s.step() || s.is_null(0)) {
        return std::nullopt;
    }
    return s.integer(0);
}

// The stored payload and tax rate of the original sale, the rate 0 where none was recorded. If
// several terminals used the same transaction id, the one booked first, by row id, is given.
std::optional<std::pair<std::string, double>> Store::sale_body_of(std::string_view transaction_id) {
    auto s = prepare(
        "SELECT s.payload, COALESCE(s.tax_rate, 0) FROM sales s WHERE s.transaction_id = ?"
        " AND NOT EXISTS (SELECT 1 FROM refund_links r WHERE r.sale_id = s.id) ORDER BY s.id LIMIT 1");
    s.bind(1, transaction_id);
    if (!s.step()) {
        return std::nullopt;
    }
    // Both values are taken while the row is current, before run() is called on the statement.
    std::pair<std::string, double> out{s.text(0), s.real(1)};
    s.run();
    return out;
}

// Refund totals are stored like sale totals and not negated, so the result is compared directly
// with paid_cents: 5000 paid and 1500 refunded leave 3500. Without refunds the sum is 0, not NULL.
std::int64_t Store::refunded_cents(std::string_view transaction_id) {
    auto s = prepare(
        "SELECT COALESCE(SUM(s.total_cents), 0) FROM refund_links r JOIN sales s ON s.id = r.sale_id"
        " WHERE r.refund_of = ?");
    s.bind(1, transaction_id);
    return s.step() ? s.integer(0) : 0;
}

// record_sale writes the mark into refund_links in the transaction that books the refund, so a
// mark counts as used from the moment its refund is committed.
bool Store::approval_used(std::string_view mark) {
    auto s = prepare("SELECT 1 FROM refund_links WHERE approval = ?");
    s.bind(1, mark);
    return s.step();
}

// Creates the secret on first use and gives the same value from then on. A new token is drawn at
// each call, but the insert drops it when the name already has a value.
std::string Store::server_secret(std::string_view name) {
    Transaction transaction(*this);
    prepare("INSERT INTO server_secrets (name, value) VALUES (?, ?) ON CONFLICT (name) DO NOTHING")
        .bind(1, name)
        .bind(2, std::string_view(random_token()))
        .run();
    // The value is read back from the table rather than taken from the token above, because the
    // stored one may be older or come from a concurrent caller.
    auto s = prepare("SELECT value FROM server_secrets WHERE name = ?");
    s.bind(1, name);
    std::string value = s.step() ? s.text(0) : std::string();
    s.run();
    transaction.commit();
    return value;
}

// Looks for the id the shift itself carries, not the table's row id that cash_moves refers to.
bool Store::has_shift(std::string_view id) {
    auto s = prepare("SELECT 1 FROM shifts WHERE shift_id = ?");
    s.bind(1, id);
    return s.step();
}

// Stores a shift and its cash moves in one transaction, so neither is found without the other. A
// shift id that is already stored gives false and leaves the first record and its moves as they
// were.
bool Store::record_shift(const ShiftRecord &shift, std::int64_t now) {
    Transaction transaction(*this);
    // A shift that names no store takes the one its terminal belongs to at this moment; ?2
    // therefore serves both as the column's value and in the lookup.
    auto insert = prepare(
        "INSERT INTO shifts (shift_id, terminal_id, store_id, opened_at, closed_at, opened_text, closed_text,"
        " opened_by, closed_by, float_cents, counted_cents, expected_cents, first_sequence, last_sequence,"
        " first_receipt, last_receipt, payload, received_at)"
        " VALUES (?1, ?2, COALESCE(CAST(?3 AS BIGINT), (SELECT store_id FROM terminals WHERE id = ?2)), ?4, ?5, ?6,"
        " ?7, ?8, ?9,"
        " ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"
        " ON CONFLICT (shift_id) DO NOTHING RETURNING id");
    insert.bind(1, std::string_view(shift.id)).bind(2, shift.terminal_id);
    insert.bind(3, shift.store_id)
        .bind(4, shift.opened_at)
        .bind(5, shift.closed_at)
        .bind(6, std::string_view(shift.opened_text))
        .bind(7, std::string_view(shift.closed_text));
    insert.bind(8, shift.opened_by);
    insert.bind(9, shift.closed_by)
        .bind(10, shift.float_cents)
        .bind(11, shift.counted_cents)
        .bind(12, shift.expected_cents);
    insert.bind(13, shift.first_sequence);
    insert.bind(14, shift.last_sequence)
        .bind(15, shift.first_receipt)
        .bind(16, shift.last_receipt)
        .bind(17, std::string_view(shift.payload))
        .bind(18, now);
    // RETURNING gives a row only for a real insert, so no row means the shift id was there before.
    if (!insert.step()) {
        return false;
    }
    const std::int64_t row = insert.integer(0);
    insert.run();
    // Positions count from 0 in the order the moves came, and shifts_between sorts by them to give
    // that order back.
    std::int64_t position = 0;
    for (const CashMove &move : shift.cash_moves) {
        prepare("INSERT INTO cash_moves (shift_id, position, type, amount_cents, reason, at) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, row)
            .bind(2, position++)
            .bind(3, std::string_view(move.type))
            .bind(4, move.amount_cents)
            .bind(5, std::string_view(move.reason))
            .bind(6, std::string_view(move.at))
            .run();
    }
    transaction.commit();
    return true;
}

// A shift belongs to the period in which it closed: one opened before `from` and closed at `from`
// is included, one closed exactly at `to` is not. No store means all stores. The stored payload is
// not read here.
std::vector<ShiftRecord> Store::shifts_between(std::int64_t from, std::int64_t to,
                                               std::optional<std::int64_t> store_id) {
    std::vector<ShiftRecord> out;
    std::vector<std::int64_t> rows;
    auto s = prepare(
        "SELECT s.id, s.shift_id, s.terminal_id, s.store_id, s.opened_at, s.closed_at, s.opened_text, s.closed_text,"
        " s.opened_by, s.closed_by, s.float_cents, s.counted_cents, s.expected_cents, s.first_sequence,"
        " s.last_sequence, s.first_receipt, s.last_receipt, COALESCE(t.name, '')"
        " FROM shifts s LEFT JOIN terminals t ON t.id = s.terminal_id"
        " WHERE s.closed_at >= ?1 AND s.closed_at < ?2 AND (CAST(?3 AS BIGINT) IS NULL OR s.store_id = ?3)"
        " ORDER BY s.closed_at, s.id");
    s.bind(1, from).bind(2, to);
    if (store_id) {
        s.bind(3, *store_id);
    } else {
        s.bind_null(3);
    }
    while (s.step()) {
        ShiftRecord shift;
        // Kept in step with `out`: rows[i] is the row id of out[i], needed below because shift.id
        // holds the textual id.
        rows.push_back(s.integer(0));
        shift.id = s.text(1);
        shift.terminal_id = s.integer(2);
        shift.store_id = optional_integer(s, 3);
        shift.opened_at = s.integer(4);
        shift.closed_at = s.integer(5);
        shift.opened_text = s.text(6);
        shift.closed_text = s.text(7);
        shift.opened_by = optional_integer(s, 8);
        shift.closed_by = optional_integer(s, 9);
        shift.float_cents = s.integer(10);
        shift.counted_cents = s.integer(11);
        shift.expected_cents = s.integer(12);
        shift.first_sequence = optional_integer(s, 13);
        shift.last_sequence = optional_integer(s, 14);
        shift.first_receipt = s.optional_text(15);
        shift.last_receipt = s.optional_text(16);
        shift.terminal = s.text(17);
        out.push_back(std::move(shift));
    }
    for (size_t i = 0; i < out.size(); ++i) {
        auto moves =
            prepare("SELECT type, amount_cents, reason, at FROM cash_moves WHERE shift_id = ? ORDER BY position");
        moves.bind(1, rows[i]);
        while (moves.step()) {
            out[i].cash_moves.push_back({moves.text(0), moves.integer(1), moves.text(2), moves.text(3)});
        }
    }
    return out;
}

// Replaces the whole list, stored as the text of a JSON array; an empty list is stored as [].
// RETURNING gives a row only if the staff member exists, and that is the result.
bool Store::set_staff_abilities(std::int64_t id, const std::vector<std::string> &abilities) {
    auto s = prepare("UPDATE staff SET abilities = ? WHERE id = ? RETURNING id");
    s.bind(1, std::string_view(Json(abilities).dump())).bind(2, id);
    const bool found = s.step();
    s.run();
    return found;
}

}  // namespace tarvik::backoffice
