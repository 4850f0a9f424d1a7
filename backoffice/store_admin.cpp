// What the shop's administration reads and changes: staff, terminals, the
// catalogue as rows, sales for reports, and backups.
#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>

#include "backup_file.hpp"
#include "store.hpp"

namespace tarvik::backoffice {
namespace {

using BackupPtr = Handle<sqlite3_backup, sqlite3_backup_finish>;

// Collects the text under "flag" from each object in a JSON array, keeping order and duplicates.
// For example, [{"flag":"late"},{"x":1},7] gives just "late", because elements of another shape
// are skipped. Text that is not a JSON array gives an empty list.
std::vector<std::string> flag_names(const std::string &json_text) {
    std::vector<std::string> names;
    // With exceptions off, malformed text parses to a discarded value, which is not an array, so
    // one bad record cannot abort a whole report.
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

// A catalogue row as parameters ?1 (its code) to ?10.
void bind_row(Statement &s, const ProductRow &row) {
    // The numbers must match the ?N placeholders in both statements of put_product. The insert and
    // the update share this binding, so a new column has to be added here and in both.
    s.bind(1, std::string_view(row.code))
        .bind(2, std::string_view(row.name))
        .bind(3, row.sub_title)
        .bind(4, row.description)
        .bind(5, row.barcode)
        .bind(6, row.category)
        .bind(7, row.sale_price)
        .bind(8, row.stock)
        .bind(9, row.emoji)
        .bind(10, row.image)
        .bind(11, row.unit);
}

}  // namespace

bool Store::has_branch(std::int64_t id) {
    auto s = prepare("SELECT 1 FROM branches WHERE id = ?");
    s.bind(1, id);
    return s.step();
}

bool Store::has_store(std::int64_t id) {
    auto s = prepare("SELECT 1 FROM stores WHERE id = ?");
    s.bind(1, id);
    return s.step();
}

bool Store::has_staff_email(std::string_view email) {
    // NOCASE folds only ASCII letters, so addresses that differ in the case of A to Z count as the
    // same one.
    auto s = prepare("SELECT 1 FROM staff WHERE email = ? COLLATE NOCASE");
    s.bind(1, email);
    return s.step();
}

// SQLite counts a matched row as changed even when the new value equals the old, so false means
// that no staff member has this id.
bool Store::set_staff_pin(std::int64_t id, const std::string &pin_hash) {
    prepare("UPDATE staff SET pin_hash = ? WHERE id = ?").bind(1, std::string_view(pin_hash)).bind(2, id).run();
    return sqlite3_changes(db_.get()) == 1;
}

bool Store::disable_staff(std::int64_t id, std::int64_t now) {
    // Looked up first so that an unknown id returns false before anything is written.
    if (!staff_by_id(id)) {
        return false;
    }
    // COALESCE keeps the first time of disabling: a second call leaves disabled_at as it was,
    // still ends the sessions and still returns true.
    prepare("UPDATE staff SET disabled_at = COALESCE(disabled_at, ?) WHERE id = ?").bind(1, now).bind(2, id).run();
    end_sessions_of_staff(id, now);
    return true;
}

// ---- The catalogue as rows ----

std::optional<std::int64_t> Store::label_product(std::string_view uuid) {
    auto s = prepare("SELECT product_id FROM labels WHERE uuid = ?");
    s.bind(1, uuid);
    if (!s.step()) {
        return std::nullopt;
    }
    return s.integer(0);
}

// Adds, updates or leaves alone the product whose uuid equals the row's code, and reports which of
// the three happened. An existing row is compared first, so importing the same rows again writes
// nothing.
RowChange Store::put_product(const ProductRow &row) {
    auto found = prepare(
        "SELECT uuid, name, sub_title, description, barcode, category, sale_price, available_stock, emoji, image,"
        " unit FROM products WHERE uuid = ?");
    found.bind(1, std::string_view(row.code));
    if (!found.step()) {
        // The cached catalogue text is dropped before the write, since it would no longer match
        // the table.
        products_json_.reset();
        // ?8 is used twice: nothing has been sold of a new product, so its seeded stock equals its
        // available stock.
        auto insert = prepare(
            "INSERT INTO products (uuid, name, sub_title, description, barcode, category, sale_price,"
            " available_stock, seeded_stock, emoji, image, unit)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11)");
        bind_row(insert, row);
        insert.run();
        return RowChange::added;
    }
    // Column 0 is the uuid already matched by the WHERE clause, so the comparison starts at column
    // 1. A field missing from this list could change without ever being written.
    const bool same = found.text(1) == row.name && found.optional_text(2) == row.sub_title &&
                      found.optional_text(3) == row.description && found.optional_text(4) == row.barcode &&
                      found.optional_text(5) == row.category && found.real(6) == row.sale_price &&
                      found.real(7) == row.stock && found.optional_text(8) == row.emoji &&
                      found.optional_text(9) == row.image && found.optional_text(10) == row.unit;
    if (same) {
        return RowChange::unchanged;
    }
    // Seeded stock is recomputed as shelf stock plus sales: with 12 on the shelf and 3 sold it
    // becomes 15. ROUND to three decimals drops floating-point residue such as 0.1 + 0.2 giving
    // 0.30000000000000004.
    products_json_.reset();
    // The stock a row gives is what is on the shelf now; what was sold stays counted.
    auto update = prepare(
        "UPDATE products SET name = ?2, sub_title = ?3, description = ?4, barcode = ?5, category = ?6,"
        " sale_price = ?7, available_stock = ?8, seeded_stock = ROUND(?8 + sold, 3), emoji = ?9, image = ?10,"
        " unit = ?11 WHERE uuid = ?1");
    bind_row(update, row);
    update.run();
    return RowChange::changed;
}

std::vector<ProductRow> Store::product_rows() {
    std::vector<ProductRow> rows;
    auto s = prepare(
        "SELECT uuid, name, sub_title, description, barcode, category, sale_price, available_stock, emoji, image,"
        " unit FROM products ORDER BY id");
    while (s.step()) {
        // The fields are filled by position, so the SELECT order has to follow the field order of
        // ProductRow.
        rows.push_back({s.text(0), s.text(1), s.optional_text(2), s.optional_text(3), s.optional_text(4),
                        s.optional_text(5), s.real(6), s.real(7), s.optional_text(8), s.optional_text(9),
                        s.optional_text(10)});
    }
    return rows;
}

// ---- Terminals ----

Json Store::terminals_listing() {
    Json list = Json::array();
    // The two-argument MAX yields NULL if either side is NULL, so the session time falls back to 0
    // and a terminal that never had a session shows its creation time. The LEFT JOIN keeps
    // terminals that have no store.
    auto s = prepare(
        "SELECT t.id, t.name, t.store_id, COALESCE(st.name, ''),"
        " MAX(t.created_at, COALESCE((SELECT MAX(last_active) FROM sessions WHERE terminal_id = t.id), 0)),"
        " t.revoked_at FROM terminals t LEFT JOIN stores st ON st.id = t.store_id ORDER BY t.id");
    while (s.step()) {
        list.push_back({{"id", s.integer(0)},
                        {"name", s.text(1)},
                        {"store_id", s.is_null(2) ? Json(nullptr) : Json(s.integer(2))},
                        {"store", s.text(3)},
                        {"last_seen", s.integer(4)},
                        {"revoked_at", s.is_null(5) ? Json(nullptr) : Json(s.integer(5))}});
    }
    return list;
}

bool Store::revoke_terminal(std::int64_t id, std::int64_t now) {
    // The IS NULL condition preserves the first revocation time and makes a second call return
    // false, as does an unknown id.
    prepare("UPDATE terminals SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL").bind(1, now).bind(2, id).run();
    // This has to be read before the next UPDATE, because sqlite3_changes reports on the most
    // recent write of the connection.
    if (sqlite3_changes(db_.get()) != 1) {
        return false;
    }
    // Only open sessions are closed; those already ended keep their own end time.
    prepare("UPDATE sessions SET ended_at = ? WHERE terminal_id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, id)
        .run();
    return true;
}

// ---- Sales for reports ----

std::vector<SaleRow> Store::sales_between(std::int64_t from, std::int64_t to, std::optional<std::int64_t> store_id) {
    std::vector<SaleRow> rows;
    auto s = prepare(
        "SELECT s.transaction_id, s.sold_at, s.received_at, COALESCE(t.name, ''), COALESCE(s.store_id, 0),"
        " COALESCE(st.name, ''), COALESCE(f.name, ''), s.payment_method, s.total, s.flags,"
        // A weighed or measured line is one item, whatever it weighs.
        " (SELECT COALESCE(SUM(CASE WHEN p.unit IS NULL THEN i.quantity ELSE 1 END), 0) FROM sale_items i"
        " LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = s.id),"
        " s.subtotal, s.discount_total, COALESCE(s.tax_rate, 0), s.terminal_id, s.sequence"
        " FROM sales s LEFT JOIN terminals t ON t.id = s.terminal_id LEFT JOIN stores st ON st.id = s.store_id"
        " LEFT JOIN staff f ON f.id = s.staff_id"
        " WHERE s.sold_at >= ?1 AND s.sold_at < ?2 AND (?3 IS NULL OR s.store_id = ?3) ORDER BY s.sold_at, s.id");
    s.bind(1, from).bind(2, to);
    // A parameter left unbound is NULL in SQLite, which makes the "?3 IS NULL" branch true and
    // takes in every store.
    if (store_id) {
        s.bind(3, *store_id);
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
        // Each amount is rounded to cents before any subtraction, since 19.99 * 100 is slightly
        // below 1999 in floating point and truncation would lose a cent. With total 11.90,
        // subtotal 10.50 and discount 0.50, the tax below is 1190 - (1050 - 50) = 190 cents.
        row.total_cents = std::llround(s.real(8) * 100);
        row.flags = flag_names(s.text(9));
        row.flag_records = Json::parse(s.text(9), nullptr, false);
        // Unreadable text becomes an empty array, so users of flag_records can iterate without
        // checking its type.
        if (!row.flag_records.is_array()) {
            row.flag_records = Json::array();
        }
        row.items = s.real(10);
        // Tax is what the total holds beyond the lines after the order discount.
        row.tax_cents = row.total_cents - (std::llround(s.real(11) * 100) - std::llround(s.real(12) * 100));
        row.tax_rate = s.real(13);
        row.terminal_id = s.integer(14);
        // A sale without a sequence leaves the field untouched, which keeps it apart from a sale
        // numbered 0.
        if (!s.is_null(15)) {
            row.sequence = s.integer(15);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Sums the quantities sold per unit over the same half-open period and store filter as
// sales_between. Lines of 1.25 and 0.5 in one unit give 1.75. Products without a unit are left
// out, and a unit with no sales has no entry.
std::map<std::string, double> Store::measured_between(std::int64_t from, std::int64_t to,
                                                      std::optional<std::int64_t> store_id) {
    std::map<std::string, double> out;
    auto s = prepare(
        "SELECT p.unit, ROUND(SUM(i.quantity), 3) FROM sale_items i JOIN sales s ON s.id = i.sale_id"
        " JOIN products p ON p.id = i.product_id WHERE p.unit IS NOT NULL AND s.sold_at >= ?1 AND s.sold_at < ?2"
        " AND (?3 IS NULL OR s.store_id = ?3) GROUP BY p.unit ORDER BY p.unit");
    s.bind(1, from).bind(2, to);
    if (store_id) {
        s.bind(3, *store_id);
    }
    while (s.step()) {
        out[s.text(0)] = s.real(1);
    }
    return out;
}

// ---- Backups ----

void Store::backup_to(const std::string &path) {
    // Written beside the target and renamed over it, so a failed backup never
    // leaves half a file where the last good one was.
    const std::string partial = create_backup_partial(path);
    {
        // This block closes the target database before the file is renamed below.
        sqlite3 *raw = nullptr;
        // The open has no CREATE flag, so it relies on create_backup_partial having made the file
        // already.
        const int rc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // Ownership is taken before rc is checked, because SQLite may hand back a connection that
        // needs closing even when opening fails.
        DatabasePtr target(raw);
        if (rc != SQLITE_OK) {
            g_unlink(partial.c_str());
            throw StoreError("cannot create " + path + ": " + sqlite3_errstr(rc));
        }
        BackupPtr backup(sqlite3_backup_init(target.get(), "main", db_.get(), "main"));
        if (!backup) {
            // Backup errors are recorded on the destination connection, so the message is read
            // from target, and copied while that is still open.
            const std::string message = sqlite3_errmsg(target.get());
            g_unlink(partial.c_str());
            throw StoreError("cannot back up: " + message);
        }
        // One step copies every page under one read transaction: a consistent
        // copy, while the server's writes wait for at most that long.
        int step = SQLITE_OK;
        // A busy or locked database is tried again after 50 ms, up to 200 times, which makes about
        // 10 seconds of waiting. Other errors and SQLITE_DONE end the loop at once.
        for (int attempt = 0; attempt < 200; ++attempt) {
            step = sqlite3_backup_step(backup.get(), -1);
            if (step != SQLITE_OK && step != SQLITE_BUSY && step != SQLITE_LOCKED) {
                break;
            }
            sqlite3_sleep(50);
        }
        // The backup has to be finished before the target connection can be used or closed
        // normally; the outcome stays in step.
        backup.reset();
        // Only SQLITE_DONE means a full copy, so a database still busy after the last attempt ends
        // here as well.
        if (step != SQLITE_DONE) {
            g_unlink(partial.c_str());
            throw StoreError(std::string("backup failed: ") + sqlite3_errstr(step));
        }
        // One self-contained file, without a write-ahead log beside it.
        sqlite3_exec(target.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    try {
        // Checked just before the rename, with the finished copy removed if the target is refused,
        // so no partial file stays behind.
        refuse_linked_target(path);
    } catch (const StoreError &) {
        g_unlink(partial.c_str());
        throw;
    }
    if (g_rename(partial.c_str(), path.c_str()) != 0) {
        // Saved first, because the unlink may overwrite errno before the message is built.
        const int error = errno;
        g_unlink(partial.c_str());
        throw StoreError("cannot write " + path + ": " + g_strerror(error));
    }
}

}  // namespace tarvik::backoffice
