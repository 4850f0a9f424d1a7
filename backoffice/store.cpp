// The database: its schema, opening and migrating it, statements and transactions.
#include "store.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <cerrno>

namespace tarvik::backoffice {
namespace {

constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS business (
  id INTEGER PRIMARY KEY,
  record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS branches (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  address TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS stores (
  id INTEGER PRIMARY KEY,
  branch_id INTEGER NOT NULL REFERENCES branches(id),
  name TEXT NOT NULL,
  address TEXT NOT NULL DEFAULT '',
  phone TEXT,
  currency TEXT,
  tax_rate REAL
);
CREATE TABLE IF NOT EXISTS staff (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  client_id INTEGER NOT NULL,
  pin_hash TEXT NOT NULL,
  abilities TEXT NOT NULL,
  store_id INTEGER,
  disabled_at INTEGER
);
CREATE TABLE IF NOT EXISTS products (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  sub_title TEXT,
  description TEXT,
  barcode TEXT,
  category TEXT,
  sale_price REAL NOT NULL,
  available_stock INTEGER NOT NULL DEFAULT 0,
  seeded_stock INTEGER NOT NULL DEFAULT 0,
  sold INTEGER NOT NULL DEFAULT 0,
  emoji TEXT,
  image TEXT,
  sale_units TEXT,
  unit TEXT
);
CREATE TABLE IF NOT EXISTS labels (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  uuid TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS labels_product ON labels(product_id);
CREATE TABLE IF NOT EXISTS pairing_codes (
  code_hash BLOB PRIMARY KEY,
  expires_at INTEGER NOT NULL,
  used_at INTEGER,
  store_id INTEGER
);
CREATE TABLE IF NOT EXISTS terminals (
  id INTEGER PRIMARY KEY,
  key_hash BLOB NOT NULL UNIQUE,
  name TEXT NOT NULL,
  finger_print TEXT NOT NULL,
  client TEXT NOT NULL,
  runtime TEXT NOT NULL,
  is_safe INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER,
  store_id INTEGER
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE,
  staff_id INTEGER NOT NULL REFERENCES staff(id),
  terminal_id INTEGER NOT NULL REFERENCES terminals(id),
  abilities TEXT NOT NULL,
  ip_address TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_active INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE INDEX IF NOT EXISTS sessions_staff ON sessions(staff_id);
CREATE TABLE IF NOT EXISTS sales (
  id INTEGER PRIMARY KEY,
  transaction_id TEXT NOT NULL UNIQUE,
  staff_id INTEGER NOT NULL,
  terminal_id INTEGER NOT NULL,
  payment_method TEXT NOT NULL,
  subtotal REAL NOT NULL,
  discount_total REAL NOT NULL,
  total REAL NOT NULL,
  payload TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  flags TEXT NOT NULL DEFAULT '[]',
  sold_at INTEGER,
  store_id INTEGER
);
CREATE TABLE IF NOT EXISTS sale_items (
  sale_id INTEGER NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL,
  quantity INTEGER NOT NULL,
  price REAL NOT NULL,
  discount REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS failure_limits (
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  lockouts INTEGER NOT NULL,
  locked_until INTEGER NOT NULL
);
)sql";

}  // namespace

// ---- Statement ----

Statement::~Statement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

Statement &Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Statement &Statement::bind(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
    return *this;
}

Statement &Statement::bind(int index, std::string_view value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bind(int index, const Digest &value) {
    sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bind_null(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    throw StoreError(sqlite3_errmsg(sqlite3_db_handle(statement_)));
}

void Statement::run() {
    while (step()) {}
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string Statement::text(int column) const {
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
    return bytes != nullptr ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                            : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) {
        return std::nullopt;
    }
    return text(column);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

// ---- Store ----

// The database holds staff PIN digests, terminal keys and sales: only its
// owner may read it. SQLite gives its -wal and -shm files the mode of the
// database file, so creating that one 0600 covers all three.
void create_private_file(const std::string &path) {
    if (path == ":memory:" || path.empty()) {
        return;
    }
    const int fd = g_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        throw StoreError("cannot create database " + path + ": " + g_strerror(error));
    }
    g_close(fd, nullptr);
}

Store::Store(const std::string &path) {
    create_private_file(path);
    sqlite3 *raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        throw StoreError("cannot open database " + path + ": " +
                         (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    // A `pair` command may write to the same file while a server runs on it.
    sqlite3_busy_timeout(db_.get(), 5000);
    exec("PRAGMA foreign_keys = ON");
    if (path != ":memory:") {
        exec("PRAGMA journal_mode = WAL");
        // A sale is acknowledged once its commit returns: FULL syncs the WAL
        // at every commit, so a power cut cannot take back an answered sale.
        exec("PRAGMA synchronous = FULL");
    }
    exec(kSchema);
    migrate();
}

// Databases made by earlier builds lack the columns added since.
void Store::migrate() {
    const auto has_column = [this](const char *table_info_sql, const char *column) {
        auto columns = prepare(table_info_sql);
        while (columns.step()) {
            if (columns.text(0) == column) {
                return true;
            }
        }
        return false;
    };
    if (!has_column("SELECT name FROM pragma_table_info('products')", "seeded_stock")) {
        Transaction transaction(*this);
        exec("ALTER TABLE products ADD COLUMN seeded_stock INTEGER NOT NULL DEFAULT 0");
        exec("UPDATE products SET seeded_stock = available_stock + sold");
        transaction.commit();
    }
    if (!has_column("SELECT name FROM pragma_table_info('sales')", "flags")) {
        exec("ALTER TABLE sales ADD COLUMN flags TEXT NOT NULL DEFAULT '[]'");
    }
    // Columns that older databases simply lack (NULL meaning "not set").
    static constexpr struct {
        const char *table_info;
        const char *column;
        const char *add;
    } kAdded[] = {
        {"SELECT name FROM pragma_table_info('stores')", "phone", "ALTER TABLE stores ADD COLUMN phone TEXT"},
        {"SELECT name FROM pragma_table_info('stores')", "currency", "ALTER TABLE stores ADD COLUMN currency TEXT"},
        {"SELECT name FROM pragma_table_info('stores')", "tax_rate", "ALTER TABLE stores ADD COLUMN tax_rate REAL"},
        {"SELECT name FROM pragma_table_info('staff')", "store_id", "ALTER TABLE staff ADD COLUMN store_id INTEGER"},
        {"SELECT name FROM pragma_table_info('staff')", "disabled_at",
         "ALTER TABLE staff ADD COLUMN disabled_at INTEGER"},
        {"SELECT name FROM pragma_table_info('pairing_codes')", "store_id",
         "ALTER TABLE pairing_codes ADD COLUMN store_id INTEGER"},
        {"SELECT name FROM pragma_table_info('terminals')", "store_id",
         "ALTER TABLE terminals ADD COLUMN store_id INTEGER"},
        {"SELECT name FROM pragma_table_info('sales')", "store_id", "ALTER TABLE sales ADD COLUMN store_id INTEGER"},
    };
    for (const auto &added : kAdded) {
        if (!has_column(added.table_info, added.column)) {
            exec(added.add);
        }
    }
    // Weighed goods: a product's unit of sale (NULL: by the piece) and the
    // store's label layouts (JSON text; NULL: the defaults). Stock, sold
    // figures and sold quantities of measured products hold up to three
    // decimals in the same columns, rounded to the thousandth as they change.
    if (!has_column("SELECT name FROM pragma_table_info('products')", "unit")) {
        exec("ALTER TABLE products ADD COLUMN unit TEXT");
    }
    if (!has_column("SELECT name FROM pragma_table_info('stores')", "label_layouts")) {
        exec("ALTER TABLE stores ADD COLUMN label_layouts TEXT");
    }
    // Sales recorded before the time of sale was kept were booked when received.
    if (!has_column("SELECT name FROM pragma_table_info('sales')", "sold_at")) {
        Transaction transaction(*this);
        exec("ALTER TABLE sales ADD COLUMN sold_at INTEGER");
        exec("UPDATE sales SET sold_at = received_at");
        transaction.commit();
    }
    exec("CREATE INDEX IF NOT EXISTS sales_sold_at ON sales(sold_at)");
    // Receipt numbers: the terminal's sequence and chain link as the sale
    // carried them (NULL from terminals that do not number), and the tax
    // rate its total was checked with.
    for (const auto &[column, add] : {
             std::pair{"sequence", "ALTER TABLE sales ADD COLUMN sequence INTEGER"},
             std::pair{"chain", "ALTER TABLE sales ADD COLUMN chain TEXT"},
             std::pair{"tax_rate", "ALTER TABLE sales ADD COLUMN tax_rate REAL"},
         }) {
        if (!has_column("SELECT name FROM pragma_table_info('sales')", column)) {
            exec(add);
        }
    }
    exec("CREATE INDEX IF NOT EXISTS sales_terminal_sequence ON sales(terminal_id, sequence)");
}

void Store::exec(const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError(message);
    }
}

Statement Store::prepare(const char *sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            throw StoreError(sqlite3_errmsg(db_.get()));
        }
        found = statements_.emplace(sql, StatementPtr(raw)).first;
    }
    return Statement(found->second.get());
}

Store::Transaction::Transaction(Store &store) : store_(store) { store_.exec("BEGIN IMMEDIATE"); }

Store::Transaction::~Transaction() {
    if (!done_) {
        sqlite3_exec(store_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Store::Transaction::commit() {
    store_.exec("COMMIT");
    done_ = true;
}

}  // namespace tarvik::backoffice
