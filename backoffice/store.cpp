#include "store.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>
#include <unordered_map>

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
  sale_units TEXT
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

// Whole amounts go out as integers (1500, not 1500.0).
Json number(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

std::vector<std::string> string_list(const std::string &json_text) {
    std::vector<std::string> out;
    const Json parsed = Json::parse(json_text, nullptr, false);
    if (parsed.is_array()) {
        for (const auto &item : parsed) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

std::string iso_time(std::int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<std::string> optional_string(const Json &record, const char *key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string() || found->get<std::string>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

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
    // Sales recorded before the time of sale was kept were booked when received.
    if (!has_column("SELECT name FROM pragma_table_info('sales')", "sold_at")) {
        Transaction transaction(*this);
        exec("ALTER TABLE sales ADD COLUMN sold_at INTEGER");
        exec("UPDATE sales SET sold_at = received_at");
        transaction.commit();
    }
    exec("CREATE INDEX IF NOT EXISTS sales_sold_at ON sales(sold_at)");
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

// ---- Business records ----

bool Store::has_business() {
    auto s = prepare("SELECT 1 FROM business LIMIT 1");
    return s.step();
}

std::int64_t Store::add_business(const Json &record) {
    auto s = prepare("INSERT INTO business (record) VALUES (?)");
    s.bind(1, std::string_view(record.dump())).run();
    return sqlite3_last_insert_rowid(db_.get());
}

Json Store::business() {
    auto s = prepare("SELECT id, record FROM business ORDER BY id LIMIT 1");
    if (!s.step()) {
        return Json::object();
    }
    Json record = Json::parse(s.text(1), nullptr, false);
    if (!record.is_object()) {
        record = Json::object();
    }
    record["id"] = s.integer(0);
    return record;
}

std::int64_t Store::add_branch(const std::string &name, const std::string &address) {
    auto s = prepare("INSERT INTO branches (name, address) VALUES (?, ?)");
    s.bind(1, std::string_view(name)).bind(2, std::string_view(address)).run();
    return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Store::add_store(std::int64_t branch_id, const std::string &name, const std::string &address) {
    auto s = prepare("INSERT INTO stores (branch_id, name, address) VALUES (?, ?, ?)");
    s.bind(1, branch_id).bind(2, std::string_view(name)).bind(3, std::string_view(address)).run();
    return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Store::add_store(const NewShopStore &store) {
    auto s =
        prepare("INSERT INTO stores (branch_id, name, address, phone, currency, tax_rate) VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(1, store.branch_id)
        .bind(2, std::string_view(store.name))
        .bind(3, std::string_view(store.address))
        .bind(4, store.phone)
        .bind(5, store.currency);
    if (store.tax_rate) {
        s.bind(6, *store.tax_rate);
    }
    s.run();
    return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Store::add_staff(const StaffMember &member) {
    auto s = prepare(
        "INSERT INTO staff (name, role, email, client_id, pin_hash, abilities, store_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, std::string_view(member.name))
        .bind(2, std::string_view(member.role))
        .bind(3, std::string_view(member.email))
        .bind(4, member.client_id)
        .bind(5, std::string_view(member.pin_hash))
        .bind(6, std::string_view(Json(member.abilities).dump()));
    if (member.store_id != 0) {
        s.bind(7, member.store_id);
    }
    s.run();
    return sqlite3_last_insert_rowid(db_.get());
}

Json Store::branches() {
    Json list = Json::array();
    auto s = prepare("SELECT id, name, address FROM branches ORDER BY id");
    while (s.step()) {
        list.push_back({{"id", s.integer(0)}, {"name", s.text(1)}, {"address", s.text(2)}});
    }
    return list;
}

Json Store::stores() {
    Json list = Json::array();
    auto s = prepare("SELECT id, branch_id, name, address, phone, currency, tax_rate FROM stores ORDER BY id");
    while (s.step()) {
        Json record = {{"id", s.integer(0)}, {"branch_id", s.integer(1)}, {"name", s.text(2)}};
        if (!s.text(3).empty()) {
            record["address"] = s.text(3);
        }
        if (auto phone = s.optional_text(4); phone && !phone->empty()) {
            record["phone"] = *phone;
        }
        if (auto currency = s.optional_text(5); currency && !currency->empty()) {
            record["currency"] = *currency;
        }
        if (!s.is_null(6)) {
            record["tax_rate"] = s.real(6);
        }
        list.push_back(record);
    }
    return list;
}

Json Store::staff_list(bool include_disabled) {
    Json list = Json::array();
    auto s = prepare(
        "SELECT id, name, role, email, client_id, store_id, disabled_at FROM staff"
        " WHERE ?1 <> 0 OR disabled_at IS NULL ORDER BY id");
    s.bind(1, std::int64_t{include_disabled ? 1 : 0});
    while (s.step()) {
        Json record = {{"id", s.integer(0)},
                       {"name", s.text(1)},
                       {"role", s.text(2)},
                       {"email", s.text(3)},
                       {"client_id", s.integer(4)}};
        if (include_disabled) {
            record["store_id"] = s.is_null(5) ? Json(nullptr) : Json(s.integer(5));
            record["disabled"] = !s.is_null(6);
        }
        list.push_back(record);
    }
    return list;
}

namespace {
StaffMember read_staff(const Statement &s) {
    StaffMember m;
    m.id = s.integer(0);
    m.name = s.text(1);
    m.role = s.text(2);
    m.email = s.text(3);
    m.client_id = s.integer(4);
    m.pin_hash = s.text(5);
    m.abilities = string_list(s.text(6));
    m.store_id = s.integer(7);
    return m;
}
}  // namespace

std::optional<StaffMember> Store::staff_by_email(std::string_view email) {
    auto s = prepare(
        "SELECT id, name, role, email, client_id, pin_hash, abilities, store_id FROM staff"
        " WHERE email = ? COLLATE NOCASE AND disabled_at IS NULL");
    s.bind(1, email);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_staff(s);
}

std::optional<StaffMember> Store::staff_by_id(std::int64_t id) {
    auto s = prepare("SELECT id, name, role, email, client_id, pin_hash, abilities, store_id FROM staff WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_staff(s);
}

// ---- Catalogue ----

std::int64_t Store::add_product(const Json &product) {
    products_json_.reset();
    auto s = prepare(
        "INSERT INTO products (uuid, name, sub_title, description, barcode, category, sale_price,"
        " available_stock, emoji, image, sale_units, seeded_stock) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const auto units = product.find("sale_units");
    s.bind(1, std::string_view(product.at("uuid").get_ref<const std::string &>()))
        .bind(2, std::string_view(product.at("name").get_ref<const std::string &>()))
        .bind(3, optional_string(product, "sub_title"))
        .bind(4, optional_string(product, "description"))
        .bind(5, optional_string(product, "barcode"))
        .bind(6, optional_string(product, "category"))
        .bind(7, product.at("sale_price").get<double>())
        .bind(8, product.value("available_stock", std::int64_t{0}))
        .bind(9, optional_string(product, "emoji"))
        .bind(10, optional_string(product, "image"))
        .bind(11, units != product.end() && units->is_array() && !units->empty()
                      ? std::optional<std::string>(units->dump())
                      : std::nullopt)
        .bind(12, product.value("available_stock", std::int64_t{0}))
        .run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    if (const auto labels = product.find("labels"); labels != product.end() && labels->is_array()) {
        for (const auto &label : *labels) {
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
    s.step();
    return s.integer(0);
}

bool Store::has_product_uuid(std::string_view uuid) {
    auto s = prepare("SELECT 1 FROM products WHERE uuid = ?");
    s.bind(1, uuid);
    return s.step();
}

const std::string &Store::products_json() {
    if (!products_json_) {
        products_json_ = build_products_json();
    }
    return *products_json_;
}

// Written as text rather than through a JSON tree: a 20,000-line catalogue
// is megabytes, and this is the one answer that large.
std::string Store::build_products_json() {
    std::unordered_map<std::int64_t, std::string> labels;
    {
        auto l = prepare("SELECT product_id, id, uuid, status FROM labels ORDER BY product_id, id");
        while (l.step()) {
            std::string &list = labels[l.integer(0)];
            list += list.empty() ? '[' : ',';
            list += R"({"id":)" + std::to_string(l.integer(1)) + R"(,"uuid":)" + Json(l.text(2)).dump() +
                    R"(,"status":)" + Json(l.text(3)).dump() + "}";
        }
    }
    std::string out = "[";
    out.reserve(256 * static_cast<size_t>(product_count()) + 2);
    auto s = prepare(
        "SELECT id, uuid, name, sub_title, description, barcode, category, sale_price, available_stock,"
        " sold, emoji, image, sale_units FROM products ORDER BY id");
    static constexpr std::pair<int, const char *> kOptional[] = {{3, "sub_title"}, {4, "description"}, {5, "barcode"},
                                                                 {6, "category"},  {10, "emoji"},      {11, "image"}};
    bool first = true;
    while (s.step()) {
        const std::int64_t id = s.integer(0);
        out += first ? "{" : ",{";
        first = false;
        out += R"("id":)" + std::to_string(id);
        out += R"(,"uuid":)" + Json(s.text(1)).dump();
        out += R"(,"name":)" + Json(s.text(2)).dump();
        for (const auto &[column, key] : kOptional) {
            if (!s.is_null(column)) {
                out += std::string(",\"") + key + "\":" + Json(s.text(column)).dump();
            }
        }
        out += R"(,"sale_price":)" + number(s.real(7)).dump();
        out += R"(,"available_stock":)" + std::to_string(s.integer(8));
        out += R"(,"sold":)" + std::to_string(s.integer(9));
        if (!s.is_null(12)) {
            // Stored as JSON text when the product was added.
            out += R"(,"sale_units":)" + s.text(12);
        }
        if (auto found = labels.find(id); found != labels.end()) {
            out += R"(,"labels":)" + found->second + "]";
        }
        out += '}';
    }
    out += ']';
    return out;
}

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

// ---- Pairing codes and terminals ----

void Store::add_pairing_code(const Digest &code_hash, std::int64_t expires_at) {
    auto s = prepare("INSERT OR REPLACE INTO pairing_codes (code_hash, expires_at, used_at) VALUES (?, ?, NULL)");
    s.bind(1, code_hash).bind(2, expires_at).run();
}

bool Store::consume_pairing_code(const Digest &code_hash, std::int64_t now, std::optional<std::int64_t> *store_id) {
    auto s = prepare(
        "UPDATE pairing_codes SET used_at = ? WHERE code_hash = ? AND used_at IS NULL AND expires_at > ?"
        " RETURNING store_id");
    s.bind(1, now).bind(2, code_hash).bind(3, now);
    if (!s.step()) {
        return false;
    }
    if (store_id != nullptr) {
        *store_id = s.is_null(0) ? std::nullopt : std::optional<std::int64_t>(s.integer(0));
    }
    s.run();
    return true;
}

void Store::set_pairing_code_store(const Digest &code_hash, std::int64_t store_id) {
    prepare("UPDATE pairing_codes SET store_id = ? WHERE code_hash = ?").bind(1, store_id).bind(2, code_hash).run();
}

std::int64_t Store::add_terminal(const NewTerminal &terminal, std::int64_t now) {
    Transaction transaction(*this);
    auto count = prepare("SELECT COUNT(*) FROM terminals");
    count.step();
    const std::string name = "Terminal " + std::to_string(count.integer(0) + 1);
    auto s = prepare(
        "INSERT INTO terminals (key_hash, name, finger_print, client, runtime, is_safe, created_at, store_id)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, terminal.key_hash)
        .bind(2, std::string_view(name))
        .bind(3, std::string_view(terminal.finger_print))
        .bind(4, std::string_view(terminal.client))
        .bind(5, std::string_view(terminal.runtime))
        .bind(6, std::int64_t{terminal.is_safe ? 1 : 0})
        .bind(7, now);
    if (terminal.store_id) {
        s.bind(8, *terminal.store_id);
    }
    s.run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    transaction.commit();
    return id;
}

std::optional<Terminal> Store::terminal_by_key(const Digest &key_hash) {
    auto s = prepare("SELECT id, name FROM terminals WHERE key_hash = ? AND revoked_at IS NULL");
    s.bind(1, key_hash);
    if (!s.step()) {
        return std::nullopt;
    }
    return Terminal{s.integer(0), s.text(1)};
}

std::optional<Terminal> Store::terminal_by_id(std::int64_t id) {
    auto s = prepare("SELECT id, name FROM terminals WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return Terminal{s.integer(0), s.text(1)};
}

void Store::revoke_all_terminals(std::int64_t now) {
    Transaction transaction(*this);
    prepare("UPDATE terminals SET revoked_at = ? WHERE revoked_at IS NULL").bind(1, now).run();
    prepare("UPDATE sessions SET ended_at = ? WHERE ended_at IS NULL").bind(1, now).run();
    transaction.commit();
}

// ---- Sessions ----

std::int64_t Store::add_session(const Digest &token_hash, std::int64_t staff_id, std::int64_t terminal_id,
                                const std::vector<std::string> &abilities, const std::string &ip_address,
                                std::int64_t now, std::int64_t expires_at) {
    auto s = prepare(
        "INSERT INTO sessions (token_hash, staff_id, terminal_id, abilities, ip_address, created_at,"
        " last_active, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, token_hash)
        .bind(2, staff_id)
        .bind(3, terminal_id)
        .bind(4, std::string_view(Json(abilities).dump()))
        .bind(5, std::string_view(ip_address))
        .bind(6, now)
        .bind(7, now)
        .bind(8, expires_at)
        .run();
    return sqlite3_last_insert_rowid(db_.get());
}

std::optional<Session> Store::session_by_token(const Digest &token_hash, std::int64_t now) {
    // A session dies with its terminal: a revoked terminal key ends its sign-ins.
    auto s = prepare(
        "SELECT s.id, s.staff_id, s.terminal_id, s.abilities, s.last_active FROM sessions s"
        " JOIN terminals t ON t.id = s.terminal_id"
        " WHERE s.token_hash = ? AND s.ended_at IS NULL AND s.expires_at > ? AND t.revoked_at IS NULL");
    s.bind(1, token_hash).bind(2, now);
    if (!s.step()) {
        return std::nullopt;
    }
    return Session{s.integer(0), s.integer(1), s.integer(2), string_list(s.text(3)), s.integer(4)};
}

void Store::touch_session(std::int64_t id, const std::string &ip_address, std::int64_t now) {
    prepare("UPDATE sessions SET last_active = ?, ip_address = ? WHERE id = ?")
        .bind(1, now)
        .bind(2, std::string_view(ip_address))
        .bind(3, id)
        .run();
}

void Store::end_session(std::int64_t id, std::int64_t now) {
    prepare("UPDATE sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL").bind(1, now).bind(2, id).run();
}

void Store::end_sessions_of_staff(std::int64_t staff_id, std::int64_t now) {
    prepare("UPDATE sessions SET ended_at = ? WHERE staff_id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, staff_id)
        .run();
}

bool Store::end_session_of_staff(std::int64_t id, std::int64_t staff_id, std::int64_t now) {
    prepare("UPDATE sessions SET ended_at = ? WHERE id = ? AND staff_id = ? AND ended_at IS NULL AND expires_at > ?")
        .bind(1, now)
        .bind(2, id)
        .bind(3, staff_id)
        .bind(4, now)
        .run();
    return sqlite3_changes(db_.get()) == 1;
}

Json Store::devices_of_staff(std::int64_t staff_id, std::int64_t current_session, std::int64_t now) {
    Json list = Json::array();
    auto s = prepare(
        "SELECT s.id, t.name, t.runtime, s.ip_address, s.last_active, st.name FROM sessions s"
        " JOIN terminals t ON t.id = s.terminal_id JOIN staff st ON st.id = s.staff_id"
        " WHERE s.staff_id = ? AND s.ended_at IS NULL AND s.expires_at > ? AND t.revoked_at IS NULL"
        " ORDER BY s.last_active DESC, s.id DESC");
    s.bind(1, staff_id).bind(2, now);
    while (s.step()) {
        const std::int64_t id = s.integer(0);
        list.push_back({{"id", id},
                        {"token_id", id},
                        {"device_name", s.text(1)},
                        {"name", s.text(5)},
                        {"runtime", s.text(2)},
                        {"is_current", id == current_session},
                        {"ip_address", s.text(3)},
                        {"last_active", iso_time(s.integer(4))}});
    }
    return list;
}

// ---- Sales ----

bool Store::has_sale(std::string_view transaction_id) {
    auto s = prepare("SELECT 1 FROM sales WHERE transaction_id = ?");
    s.bind(1, transaction_id);
    return s.step();
}

bool Store::record_sale(const NewSale &sale, std::int64_t now) {
    Transaction transaction(*this);
    prepare(
        "INSERT INTO sales (transaction_id, staff_id, terminal_id, payment_method, subtotal, discount_total,"
        " total, payload, received_at, flags, sold_at, store_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
        " COALESCE((SELECT store_id FROM terminals WHERE id = ?3), (SELECT store_id FROM staff WHERE id = ?2)))"
        " ON CONFLICT (transaction_id) DO NOTHING")
        .bind(1, std::string_view(sale.transaction_id))
        .bind(2, sale.staff_id)
        .bind(3, sale.terminal_id)
        .bind(4, std::string_view(sale.payment_method))
        .bind(5, sale.subtotal)
        .bind(6, sale.discount_total)
        .bind(7, sale.total)
        .bind(8, std::string_view(sale.payload))
        .bind(9, now)
        .bind(10, std::string_view(sale.flags.dump()))
        .bind(11, sale.sold_at.value_or(now))
        .run();
    if (sqlite3_changes(db_.get()) == 0) {
        return false;
    }
    products_json_.reset();
    const std::int64_t sale_id = sqlite3_last_insert_rowid(db_.get());
    for (const SaleItem &item : sale.items) {
        prepare("INSERT INTO sale_items (sale_id, product_id, quantity, price, discount) VALUES (?, ?, ?, ?, ?)")
            .bind(1, sale_id)
            .bind(2, item.product_id)
            .bind(3, static_cast<std::int64_t>(item.quantity))
            .bind(4, item.price)
            .bind(5, item.discount)
            .run();
        // Offline sales have already happened: stock never goes below zero.
        prepare("UPDATE products SET available_stock = MAX(available_stock - ?, 0), sold = sold + ? WHERE id = ?")
            .bind(1, static_cast<std::int64_t>(item.quantity))
            .bind(2, static_cast<std::int64_t>(item.quantity))
            .bind(3, item.product_id)
            .run();
    }
    for (const std::string &uuid : sale.label_uuids) {
        prepare("UPDATE labels SET status = 'sold' WHERE uuid = ?").bind(1, std::string_view(uuid)).run();
    }
    transaction.commit();
    return true;
}

std::map<std::int64_t, ProductFacts> Store::product_facts(const std::vector<std::int64_t> &ids) {
    std::map<std::int64_t, ProductFacts> out;
    for (const std::int64_t id : ids) {
        auto s = prepare("SELECT sale_price, available_stock FROM products WHERE id = ?");
        s.bind(1, id);
        if (s.step()) {
            out.emplace(id, ProductFacts{s.real(0), s.integer(1)});
        }
    }
    return out;
}

Json Store::sales_listing(bool flagged_only) {
    Json list = Json::array();
    auto s = prepare(
        "SELECT sales.transaction_id, sales.received_at, sales.total, sales.flags, sales.payment_method,"
        " COALESCE(terminals.name, ''), COALESCE(staff.name, ''), COALESCE(sales.sold_at, sales.received_at)"
        " FROM sales LEFT JOIN terminals ON terminals.id = sales.terminal_id"
        " LEFT JOIN staff ON staff.id = sales.staff_id WHERE ?1 = 0 OR sales.flags <> '[]' ORDER BY sales.id");
    s.bind(1, static_cast<std::int64_t>(flagged_only));
    while (s.step()) {
        list.push_back({{"transaction_id", s.text(0)},
                        {"received_at", s.integer(1)},
                        {"total", number(s.real(2))},
                        {"flags", Json::parse(s.text(3), nullptr, false)},
                        {"payment_method", s.text(4)},
                        {"terminal", s.text(5)},
                        {"staff", s.text(6)},
                        {"sold_at", s.integer(7)}});
    }
    return list;
}

std::int64_t Store::sale_count() {
    auto s = prepare("SELECT COUNT(*) FROM sales");
    return s.step() ? s.integer(0) : 0;
}

std::optional<FailureCount> Store::failure_count(std::string_view key) {
    auto s = prepare("SELECT failures, lockouts, locked_until FROM failure_limits WHERE key = ?");
    s.bind(1, key);
    if (!s.step()) {
        return std::nullopt;
    }
    return FailureCount{static_cast<int>(s.integer(0)), static_cast<int>(s.integer(1)), s.integer(2)};
}

void Store::set_failure_count(std::string_view key, const FailureCount &count) {
    prepare(
        "INSERT INTO failure_limits (key, failures, lockouts, locked_until) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (key) DO UPDATE SET failures = excluded.failures, lockouts = excluded.lockouts,"
        " locked_until = excluded.locked_until")
        .bind(1, key)
        .bind(2, static_cast<std::int64_t>(count.failures))
        .bind(3, static_cast<std::int64_t>(count.lockouts))
        .bind(4, count.locked_until)
        .run();
}

void Store::clear_failure_count(std::string_view key) {
    prepare("DELETE FROM failure_limits WHERE key = ?").bind(1, key).run();
}

void Store::clear_failure_counts(std::string_view prefix) {
    prepare("DELETE FROM failure_limits WHERE substr(key, 1, length(?1)) = ?1").bind(1, prefix).run();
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
