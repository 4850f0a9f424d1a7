// The schema, as numbered migrations from one list for both engines. A
// database records the last one applied in `schema_version`; opening it
// applies the rest in order, each in its own transaction. A new change to the
// schema is a new entry at the end, never an edit of one already released.
#include <array>
#include <iostream>
#include <optional>

#include "quantity.hpp"
#include "store.hpp"
#include "store_rows.hpp"
#include "text_fold.hpp"

namespace tarvik::backoffice {
namespace {

// The schema as the first numbered release found it. Older files than that
// lack some columns; `add_missing_columns` gives them those.
constexpr const char *kBaseSqlite = R"sql(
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
CREATE TABLE IF NOT EXISTS catalogue_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL
);
INSERT OR IGNORE INTO catalogue_version (id, version) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS catalogue_product_added AFTER INSERT ON products
  BEGIN UPDATE catalogue_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_product_changed AFTER UPDATE ON products
  BEGIN UPDATE catalogue_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_product_removed AFTER DELETE ON products
  BEGIN UPDATE catalogue_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_label_added AFTER INSERT ON labels
  BEGIN UPDATE catalogue_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_label_changed AFTER UPDATE ON labels
  BEGIN UPDATE catalogue_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS catalogue_label_removed AFTER DELETE ON labels
  BEGIN UPDATE catalogue_version SET version = version + 1; END;
)sql";

// The same schema on PostgreSQL: 64-bit integers throughout, identities for
// ids, BYTEA for digests, e-mails unique whatever their case, and the
// catalogue version raised once per statement.
constexpr const char *kBasePostgresql = R"sql(
CREATE TABLE business (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  record TEXT NOT NULL
);
CREATE TABLE branches (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL,
  address TEXT NOT NULL DEFAULT ''
);
CREATE TABLE stores (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  branch_id BIGINT NOT NULL REFERENCES branches(id),
  name TEXT NOT NULL,
  address TEXT NOT NULL DEFAULT '',
  phone TEXT,
  currency TEXT,
  tax_rate DOUBLE PRECISION
);
CREATE TABLE staff (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  email TEXT NOT NULL,
  client_id BIGINT NOT NULL,
  pin_hash TEXT NOT NULL,
  abilities TEXT NOT NULL,
  store_id BIGINT,
  disabled_at BIGINT
);
CREATE UNIQUE INDEX staff_email ON staff (lower(email));
CREATE TABLE products (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  sub_title TEXT,
  description TEXT,
  barcode TEXT,
  category TEXT,
  sale_price DOUBLE PRECISION NOT NULL,
  available_stock BIGINT NOT NULL DEFAULT 0,
  seeded_stock BIGINT NOT NULL DEFAULT 0,
  sold BIGINT NOT NULL DEFAULT 0,
  emoji TEXT,
  image TEXT,
  sale_units TEXT
);
CREATE TABLE labels (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  product_id BIGINT NOT NULL REFERENCES products(id),
  uuid TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL
);
CREATE INDEX labels_product ON labels(product_id);
CREATE TABLE pairing_codes (
  code_hash BYTEA PRIMARY KEY,
  expires_at BIGINT NOT NULL,
  used_at BIGINT,
  store_id BIGINT
);
CREATE TABLE terminals (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  key_hash BYTEA NOT NULL UNIQUE,
  name TEXT NOT NULL,
  finger_print TEXT NOT NULL,
  client TEXT NOT NULL,
  runtime TEXT NOT NULL,
  is_safe BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  revoked_at BIGINT,
  store_id BIGINT
);
CREATE TABLE sessions (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  token_hash BYTEA NOT NULL UNIQUE,
  staff_id BIGINT NOT NULL REFERENCES staff(id),
  terminal_id BIGINT NOT NULL REFERENCES terminals(id),
  abilities TEXT NOT NULL,
  ip_address TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  last_active BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  ended_at BIGINT
);
CREATE INDEX sessions_staff ON sessions(staff_id);
CREATE TABLE sales (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  transaction_id TEXT NOT NULL UNIQUE,
  staff_id BIGINT NOT NULL,
  terminal_id BIGINT NOT NULL,
  payment_method TEXT NOT NULL,
  subtotal DOUBLE PRECISION NOT NULL,
  discount_total DOUBLE PRECISION NOT NULL,
  total DOUBLE PRECISION NOT NULL,
  payload TEXT NOT NULL,
  received_at BIGINT NOT NULL,
  flags TEXT NOT NULL DEFAULT '[]',
  sold_at BIGINT,
  store_id BIGINT
);
CREATE INDEX sales_sold_at ON sales(sold_at);
CREATE TABLE sale_items (
  sale_id BIGINT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  product_id BIGINT NOT NULL,
  quantity BIGINT NOT NULL,
  price DOUBLE PRECISION NOT NULL,
  discount DOUBLE PRECISION NOT NULL
);
CREATE TABLE failure_limits (
  key TEXT PRIMARY KEY,
  failures BIGINT NOT NULL,
  lockouts BIGINT NOT NULL,
  locked_until BIGINT NOT NULL
);
CREATE TABLE catalogue_version (
  id BIGINT PRIMARY KEY CHECK (id = 1),
  version BIGINT NOT NULL
);
INSERT INTO catalogue_version (id, version) VALUES (1, 0);
CREATE FUNCTION raise_catalogue_version() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE catalogue_version SET version = version + 1;
  RETURN NULL;
END $$;
CREATE TRIGGER catalogue_products_changed AFTER INSERT OR UPDATE OR DELETE ON products
  FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_version();
CREATE TRIGGER catalogue_labels_changed AFTER INSERT OR UPDATE OR DELETE ON labels
  FOR EACH STATEMENT EXECUTE FUNCTION raise_catalogue_version();
)sql";

bool has_column(Store &store, const char *table, const char *column) {
    auto columns = store.prepare("SELECT name FROM pragma_table_info(?)");
    columns.bind(1, std::string_view(table));
    while (columns.step()) {
        if (columns.text(0) == column) {
            return true;
        }
    }
    return false;
}

// Files made before the schema was numbered lack the columns added since.
void add_missing_columns(Store &store) {
    if (store.engine() != EngineKind::sqlite) {
        return;
    }
    if (!has_column(store, "products", "seeded_stock")) {
        store.exec("ALTER TABLE products ADD COLUMN seeded_stock INTEGER NOT NULL DEFAULT 0");
        store.exec("UPDATE products SET seeded_stock = available_stock + sold");
    }
    static constexpr struct {
        const char *table;
        const char *column;
        const char *add;
    } kAdded[] = {
        {"sales", "flags", "ALTER TABLE sales ADD COLUMN flags TEXT NOT NULL DEFAULT '[]'"},
        {"stores", "phone", "ALTER TABLE stores ADD COLUMN phone TEXT"},
        {"stores", "currency", "ALTER TABLE stores ADD COLUMN currency TEXT"},
        {"stores", "tax_rate", "ALTER TABLE stores ADD COLUMN tax_rate REAL"},
        {"staff", "store_id", "ALTER TABLE staff ADD COLUMN store_id INTEGER"},
        {"staff", "disabled_at", "ALTER TABLE staff ADD COLUMN disabled_at INTEGER"},
        {"pairing_codes", "store_id", "ALTER TABLE pairing_codes ADD COLUMN store_id INTEGER"},
        {"terminals", "store_id", "ALTER TABLE terminals ADD COLUMN store_id INTEGER"},
        {"sales", "store_id", "ALTER TABLE sales ADD COLUMN store_id INTEGER"},
    };
    for (const auto &added : kAdded) {
        if (!has_column(store, added.table, added.column)) {
            store.exec(added.add);
        }
    }
    // Sales recorded before the time of sale was kept were booked when received.
    if (!has_column(store, "sales", "sold_at")) {
        store.exec("ALTER TABLE sales ADD COLUMN sold_at INTEGER");
        store.exec("UPDATE sales SET sold_at = received_at");
    }
    store.exec("CREATE INDEX IF NOT EXISTS sales_sold_at ON sales(sold_at)");
}

// Money as whole cents. Amounts were binary fractions: 0.1 + 0.2 summed to
// 0.30000000000000004, and a day's report added such errors up.
constexpr const char *kCentsSqlite = R"sql(
ALTER TABLE products ADD COLUMN sale_price_cents INTEGER NOT NULL DEFAULT 0;
UPDATE products SET sale_price_cents = CAST(ROUND(sale_price * 100) AS INTEGER);
ALTER TABLE products DROP COLUMN sale_price;
CREATE TABLE sale_items_new (
  sale_id INTEGER NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  product_id INTEGER NOT NULL,
  quantity INTEGER NOT NULL,
  price_cents INTEGER NOT NULL,
  discount_cents INTEGER NOT NULL
);
INSERT INTO sale_items_new (sale_id, product_id, quantity, price_cents, discount_cents)
  SELECT sale_id, product_id, quantity, CAST(ROUND(price * 100) AS INTEGER), CAST(ROUND(discount * 100) AS INTEGER)
  FROM sale_items;
DROP TABLE sale_items;
ALTER TABLE sale_items_new RENAME TO sale_items;
)sql";

constexpr const char *kCentsPostgresql = R"sql(
ALTER TABLE products ALTER COLUMN sale_price TYPE BIGINT USING round(sale_price * 100)::BIGINT;
ALTER TABLE products RENAME COLUMN sale_price TO sale_price_cents;
ALTER TABLE sale_items ALTER COLUMN price TYPE BIGINT USING round(price * 100)::BIGINT;
ALTER TABLE sale_items RENAME COLUMN price TO price_cents;
ALTER TABLE sale_items ALTER COLUMN discount TYPE BIGINT USING round(discount * 100)::BIGINT;
ALTER TABLE sale_items RENAME COLUMN discount TO discount_cents;
ALTER TABLE sales ALTER COLUMN subtotal TYPE BIGINT USING round(subtotal * 100)::BIGINT;
ALTER TABLE sales RENAME COLUMN subtotal TO subtotal_cents;
ALTER TABLE sales ALTER COLUMN discount_total TYPE BIGINT USING round(discount_total * 100)::BIGINT;
ALTER TABLE sales RENAME COLUMN discount_total TO discount_total_cents;
ALTER TABLE sales ALTER COLUMN total TYPE BIGINT USING round(total * 100)::BIGINT;
ALTER TABLE sales RENAME COLUMN total TO total_cents;
)sql";

// Sales unique by terminal and transaction id (each terminal numbers its own),
// with a digest of the record as it arrived, so that a re-sent copy can be
// told from another sale under the same id. The sales table is rebuilt on
// SQLite, which cannot drop a column's UNIQUE; its money goes to cents here.
constexpr const char *kSalesByTerminalSqlite = R"sql(
CREATE TABLE sales_new (
  id INTEGER PRIMARY KEY,
  terminal_id INTEGER NOT NULL,
  transaction_id TEXT NOT NULL,
  staff_id INTEGER NOT NULL,
  payment_method TEXT NOT NULL,
  subtotal_cents INTEGER NOT NULL,
  discount_total_cents INTEGER NOT NULL,
  total_cents INTEGER NOT NULL,
  payload TEXT NOT NULL,
  content_digest TEXT NOT NULL DEFAULT '',
  received_at INTEGER NOT NULL,
  flags TEXT NOT NULL DEFAULT '[]',
  sold_at INTEGER,
  store_id INTEGER,
  UNIQUE (terminal_id, transaction_id)
);
INSERT INTO sales_new (id, terminal_id, transaction_id, staff_id, payment_method, subtotal_cents,
                       discount_total_cents, total_cents, payload, received_at, flags, sold_at, store_id)
  SELECT id, terminal_id, transaction_id, staff_id, payment_method, CAST(ROUND(subtotal * 100) AS INTEGER),
         CAST(ROUND(discount_total * 100) AS INTEGER), CAST(ROUND(total * 100) AS INTEGER), payload, received_at,
         flags, sold_at, store_id
  FROM sales;
DROP TABLE sales;
ALTER TABLE sales_new RENAME TO sales;
CREATE INDEX sales_sold_at ON sales(sold_at);
CREATE INDEX sale_items_sale ON sale_items(sale_id);
CREATE TABLE sale_conflicts (
  id INTEGER PRIMARY KEY,
  terminal_id INTEGER NOT NULL,
  transaction_id TEXT NOT NULL,
  content_digest TEXT NOT NULL,
  payload TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  UNIQUE (terminal_id, transaction_id, content_digest)
);
)sql";

constexpr const char *kSalesByTerminalPostgresql = R"sql(
ALTER TABLE sales DROP CONSTRAINT sales_transaction_id_key;
ALTER TABLE sales ADD CONSTRAINT sales_terminal_transaction UNIQUE (terminal_id, transaction_id);
ALTER TABLE sales ADD COLUMN content_digest TEXT NOT NULL DEFAULT '';
CREATE INDEX sale_items_sale ON sale_items(sale_id);
CREATE TABLE sale_conflicts (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  terminal_id BIGINT NOT NULL,
  transaction_id TEXT NOT NULL,
  content_digest TEXT NOT NULL,
  payload TEXT NOT NULL,
  received_at BIGINT NOT NULL,
  UNIQUE (terminal_id, transaction_id, content_digest)
);
)sql";

// The digests of the sales recorded before they were kept.
void digest_recorded_sales(Store &store) {
    std::vector<std::pair<std::int64_t, std::string>> digests;
    {
        auto s = store.prepare("SELECT id, payload FROM sales WHERE content_digest = ''");
        while (s.step()) {
            digests.emplace_back(s.integer(0), sale_content_digest(s.text(1)));
        }
    }
    for (const auto &[id, digest] : digests) {
        store.prepare("UPDATE sales SET content_digest = ? WHERE id = ?")
            .bind(1, std::string_view(digest))
            .bind(2, id)
            .run();
    }
}

// Failed attempts counted in a window of a day, and a lockout held until an
// administrator lifts it.
constexpr const char *kFailureWindow = R"sql(
ALTER TABLE failure_limits ADD COLUMN window_start BIGINT NOT NULL DEFAULT 0;
ALTER TABLE failure_limits ADD COLUMN held BIGINT NOT NULL DEFAULT 0;
)sql";

// Weighed goods: a product's unit of sale (NULL: by the piece) and the
// store's label layouts (JSON text; NULL: the defaults). Stock, sold figures
// and sold quantities of measured products hold up to three decimals, rounded
// to the thousandth as they change: SQLite keeps them in the same columns,
// PostgreSQL needs them as doubles, and a two-argument round() for doubles as
// SQLite has it.
void add_weighed_goods(Store &store) {
    if (store.engine() != EngineKind::sqlite) {
        return;
    }
    if (!has_column(store, "products", "unit")) {
        store.exec("ALTER TABLE products ADD COLUMN unit TEXT");
    }
    if (!has_column(store, "stores", "label_layouts")) {
        store.exec("ALTER TABLE stores ADD COLUMN label_layouts TEXT");
    }
}

constexpr const char *kWeighedGoodsPostgresql = R"sql(
ALTER TABLE products ADD COLUMN unit TEXT;
ALTER TABLE stores ADD COLUMN label_layouts TEXT;
ALTER TABLE products ALTER COLUMN available_stock TYPE DOUBLE PRECISION,
  ALTER COLUMN seeded_stock TYPE DOUBLE PRECISION, ALTER COLUMN sold TYPE DOUBLE PRECISION;
ALTER TABLE sale_items ALTER COLUMN quantity TYPE DOUBLE PRECISION;
CREATE FUNCTION round(double precision, integer) RETURNS double precision IMMUTABLE LANGUAGE sql
  AS $$ SELECT pg_catalog.round($1::numeric, $2)::double precision $$;
)sql";

// Per-product change records. Each product trigger raises the version and
// stamps the row with it; the row's own stamp does not fire its trigger again
// (triggers do not recurse). A label's change stamps its product through that
// same trigger. Deltas start no earlier than the version these records began
// at (`since_floor`). Files from the release before numbered schemas may
// have them already.
constexpr const char *kChangeRecordsSqlite[] = {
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

void add_change_records(Store &store) {
    if (store.engine() != EngineKind::sqlite || has_column(store, "products", "changed_version")) {
        return;
    }
    for (const char *sql : kChangeRecordsSqlite) {
        store.exec(sql);
    }
}

// The same on PostgreSQL: a product row is stamped before it is written, and
// the statement-wide raise of the version gives way to these.
constexpr const char *kChangeRecordsPostgresql = R"sql(
ALTER TABLE products ADD COLUMN changed_version BIGINT NOT NULL DEFAULT 0;
CREATE INDEX products_changed ON products(changed_version);
CREATE TABLE removed_products (id BIGINT PRIMARY KEY, removed_version BIGINT NOT NULL);
CREATE INDEX removed_products_version ON removed_products(removed_version);
ALTER TABLE catalogue_version ADD COLUMN since_floor BIGINT NOT NULL DEFAULT 0;
UPDATE catalogue_version SET since_floor = version;
DROP TRIGGER catalogue_products_changed ON products;
DROP TRIGGER catalogue_labels_changed ON labels;
DROP FUNCTION raise_catalogue_version();
CREATE FUNCTION stamp_product() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE catalogue_version SET version = version + 1 WHERE id = 1 RETURNING version INTO NEW.changed_version;
  IF TG_OP = 'INSERT' THEN
    DELETE FROM removed_products WHERE id = NEW.id;
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER catalogue_product_stamped BEFORE INSERT OR UPDATE ON products
  FOR EACH ROW EXECUTE FUNCTION stamp_product();
CREATE FUNCTION record_removed_product() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  removed_at BIGINT;
BEGIN
  UPDATE catalogue_version SET version = version + 1 WHERE id = 1 RETURNING version INTO removed_at;
  INSERT INTO removed_products (id, removed_version) VALUES (OLD.id, removed_at)
    ON CONFLICT (id) DO UPDATE SET removed_version = excluded.removed_version;
  RETURN NULL;
END $$;
CREATE TRIGGER catalogue_product_removed AFTER DELETE ON products
  FOR EACH ROW EXECUTE FUNCTION record_removed_product();
CREATE FUNCTION stamp_label_product() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE products SET changed_version = changed_version WHERE id = OLD.product_id;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    UPDATE products SET changed_version = changed_version WHERE id = NEW.product_id;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER catalogue_label_changed AFTER INSERT OR UPDATE OR DELETE ON labels
  FOR EACH ROW EXECUTE FUNCTION stamp_label_product();
)sql";

// Receipt numbers: the terminal's sequence and chain link as the sale carried
// them (NULL from terminals that do not number), and the tax rate its total
// was checked with. Files from the release before numbered schemas may have
// them already.
void add_receipt_numbers(Store &store) {
    if (store.engine() == EngineKind::sqlite) {
        for (const auto &[column, add] : {
                 std::pair{"sequence", "ALTER TABLE sales ADD COLUMN sequence INTEGER"},
                 std::pair{"chain", "ALTER TABLE sales ADD COLUMN chain TEXT"},
                 std::pair{"tax_rate", "ALTER TABLE sales ADD COLUMN tax_rate REAL"},
             }) {
            if (!has_column(store, "sales", column)) {
                store.exec(add);
            }
        }
    }
    store.exec("CREATE INDEX IF NOT EXISTS sales_terminal_sequence ON sales(terminal_id, sequence)");
}

constexpr const char *kReceiptNumbersPostgresql = R"sql(
ALTER TABLE sales ADD COLUMN sequence BIGINT;
ALTER TABLE sales ADD COLUMN chain TEXT;
ALTER TABLE sales ADD COLUMN tax_rate DOUBLE PRECISION;
)sql";

// Returns and shifts: a refund is a sale row with a link to the sale it pays
// back; a terminal's closed shift with its cash moves. Money in cents.
constexpr const char *kReturnsAndShiftsSqlite = R"sql(
CREATE TABLE refund_links (
  sale_id INTEGER PRIMARY KEY REFERENCES sales(id) ON DELETE CASCADE,
  refund_of TEXT NOT NULL,
  unmatched INTEGER NOT NULL,
  approved_by BIGINT
);
CREATE INDEX refund_links_original ON refund_links(refund_of);
CREATE TABLE shifts (
  id INTEGER PRIMARY KEY,
  shift_id TEXT NOT NULL UNIQUE,
  terminal_id BIGINT NOT NULL,
  store_id BIGINT,
  opened_at BIGINT NOT NULL,
  closed_at BIGINT NOT NULL,
  opened_text TEXT NOT NULL,
  closed_text TEXT NOT NULL,
  opened_by BIGINT,
  closed_by BIGINT,
  float_cents BIGINT NOT NULL,
  counted_cents BIGINT NOT NULL,
  expected_cents BIGINT NOT NULL,
  first_sequence BIGINT,
  last_sequence BIGINT,
  first_receipt TEXT,
  last_receipt TEXT,
  payload TEXT NOT NULL,
  received_at BIGINT NOT NULL
);
CREATE INDEX shifts_closed_at ON shifts(closed_at);
CREATE TABLE cash_moves (
  shift_id INTEGER NOT NULL REFERENCES shifts(id) ON DELETE CASCADE,
  position BIGINT NOT NULL,
  type TEXT NOT NULL,
  amount_cents BIGINT NOT NULL,
  reason TEXT NOT NULL,
  at TEXT NOT NULL
);
)sql";

constexpr const char *kReturnsAndShiftsPostgresql = R"sql(
CREATE TABLE refund_links (
  sale_id BIGINT PRIMARY KEY REFERENCES sales(id) ON DELETE CASCADE,
  refund_of TEXT NOT NULL,
  unmatched BIGINT NOT NULL,
  approved_by BIGINT
);
CREATE INDEX refund_links_original ON refund_links(refund_of);
CREATE TABLE shifts (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  shift_id TEXT NOT NULL UNIQUE,
  terminal_id BIGINT NOT NULL,
  store_id BIGINT,
  opened_at BIGINT NOT NULL,
  closed_at BIGINT NOT NULL,
  opened_text TEXT NOT NULL,
  closed_text TEXT NOT NULL,
  opened_by BIGINT,
  closed_by BIGINT,
  float_cents BIGINT NOT NULL,
  counted_cents BIGINT NOT NULL,
  expected_cents BIGINT NOT NULL,
  first_sequence BIGINT,
  last_sequence BIGINT,
  first_receipt TEXT,
  last_receipt TEXT,
  payload TEXT NOT NULL,
  received_at BIGINT NOT NULL
);
CREATE INDEX shifts_closed_at ON shifts(closed_at);
CREATE TABLE cash_moves (
  shift_id BIGINT NOT NULL REFERENCES shifts(id) ON DELETE CASCADE,
  position BIGINT NOT NULL,
  type TEXT NOT NULL,
  amount_cents BIGINT NOT NULL,
  reason TEXT NOT NULL,
  at TEXT NOT NULL
);
)sql";

// Owner accounts of the back office's own page, and their sign-ins: a
// session is kept as its token's digest; `email_key` is the e-mail folded
// for a match without case, unique across accounts.
constexpr const char *kOwnerAccountsSqlite = R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  disabled_at INTEGER
);
CREATE TABLE user_sessions (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL,
  last_active INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE INDEX user_sessions_user ON user_sessions(user_id);
)sql";
constexpr const char *kOwnerAccountsPostgresql = R"sql(
CREATE TABLE users (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  disabled_at BIGINT
);
CREATE TABLE user_sessions (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  token_hash BYTEA NOT NULL UNIQUE,
  user_id BIGINT NOT NULL REFERENCES users(id),
  created_at BIGINT NOT NULL,
  last_active BIGINT NOT NULL,
  ended_at BIGINT
);
CREATE INDEX user_sessions_user ON user_sessions(user_id);
)sql";

// Refund approvals: the secret approval tokens are signed with, and on each
// refund the MAC of the token it carried, so a token is good for one refund.
constexpr const char *kRefundApprovals = R"sql(
CREATE TABLE server_secrets (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
ALTER TABLE refund_links ADD COLUMN approval TEXT;
CREATE INDEX refund_links_approval ON refund_links(approval);
)sql";

// The owner's page: products found by any part of their name as the
// register's search folds it (kept by the store on every write of a name, so
// filled in here from the names already held), and products taken off sale
// without losing their history.
constexpr const char *kProductSearch = R"sql(
ALTER TABLE products ADD COLUMN search_name TEXT NOT NULL DEFAULT '';
ALTER TABLE products ADD COLUMN disabled_at BIGINT;
CREATE INDEX products_by_name ON products(search_name, id);
CREATE INDEX products_barcode ON products(barcode);
CREATE INDEX products_disabled ON products(disabled_at);
)sql";

void fold_product_names(Store &store) {
    std::vector<std::pair<std::int64_t, std::string>> names;
    {
        auto s = store.prepare("SELECT id, name FROM products");
        while (s.step()) {
            names.emplace_back(s.integer(0), s.text(1));
        }
    }
    // The terminals never see the folded name: no catalogue version is
    // raised for it (PostgreSQL's row triggers would raise one per product).
    if (store.engine() == EngineKind::postgresql) {
        store.exec("ALTER TABLE products DISABLE TRIGGER catalogue_product_stamped");
    }
    for (const auto &[id, name] : names) {
        store.prepare("UPDATE products SET search_name = ? WHERE id = ?")
            .bind(1, std::string_view(fold_text(name)))
            .bind(2, id)
            .run();
    }
    if (store.engine() == EngineKind::postgresql) {
        store.exec("ALTER TABLE products ENABLE TRIGGER catalogue_product_stamped");
    }
}

// PostgreSQL raised the catalogue version once per product row: a 100,000-row
// import updated that one row 100,000 times in a transaction, each update
// slower than the last. Now a transaction raises it once, on its first
// change, and stamps all its rows with that version. Its lock on the version
// row is held until it commits, as before, so a reader never holds a version
// that rows still to commit are stamped at or below.
constexpr const char *kVersionPerTransactionPostgresql = R"sql(
CREATE FUNCTION catalogue_transaction_version() RETURNS BIGINT LANGUAGE plpgsql AS $$
DECLARE
  held TEXT := current_setting('tarvik.catalogue_version', true);
  raised BIGINT;
BEGIN
  IF held IS NOT NULL AND held <> '' AND split_part(held, ':', 1) = txid_current()::text THEN
    RETURN split_part(held, ':', 2)::BIGINT;
  END IF;
  UPDATE catalogue_version SET version = version + 1 WHERE id = 1 RETURNING version INTO raised;
  PERFORM set_config('tarvik.catalogue_version', txid_current()::text || ':' || raised::text, true);
  RETURN raised;
END $$;
CREATE OR REPLACE FUNCTION stamp_product() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.changed_version := catalogue_transaction_version();
  IF TG_OP = 'INSERT' THEN
    DELETE FROM removed_products WHERE id = NEW.id;
  END IF;
  RETURN NEW;
END $$;
CREATE OR REPLACE FUNCTION record_removed_product() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO removed_products (id, removed_version) VALUES (OLD.id, catalogue_transaction_version())
    ON CONFLICT (id) DO UPDATE SET removed_version = excluded.removed_version;
  RETURN NULL;
END $$;
)sql";

// The owner's dashboard: a product's low-stock mark (none: not watched), a
// store's sales by time of sale, so a store's day or month is read by its
// range rather than by every sale of the shop, which terminals sold for a
// store without reading their sales, and a sale found by its transaction id
// (one sale on the page; a refund's original).
constexpr const char *kOwnerDashboardSqlite = R"sql(
ALTER TABLE products ADD COLUMN low_stock REAL;
CREATE INDEX products_low_stock ON products(low_stock);
CREATE INDEX sales_store_sold_at ON sales(store_id, sold_at);
CREATE INDEX sales_terminal_store ON sales(terminal_id, store_id);
CREATE INDEX sales_transaction ON sales(transaction_id);
)sql";
constexpr const char *kOwnerDashboardPostgresql = R"sql(
ALTER TABLE products ADD COLUMN low_stock DOUBLE PRECISION;
CREATE INDEX products_low_stock ON products(low_stock);
CREATE INDEX sales_store_sold_at ON sales(store_id, sold_at);
CREATE INDEX sales_terminal_store ON sales(terminal_id, store_id);
CREATE INDEX sales_transaction ON sales(transaction_id);
)sql";

// Quantities in exact thousandths: stock, sold figures and sold quantities
// were binary fractions, and sums of weighed goods drifted (0.1 kg + 0.2 kg
// was 0.30000000000000004 kg). The triggers on products are set aside while
// the figures move, so the move stamps no product as changed; on PostgreSQL
// a column's change of type fires no trigger.
constexpr const char *kMilliPostgresql = R"sql(
ALTER TABLE products ALTER COLUMN available_stock DROP DEFAULT,
  ALTER COLUMN available_stock TYPE BIGINT USING round(available_stock::numeric * 1000)::BIGINT,
  ALTER COLUMN available_stock SET DEFAULT 0,
  ALTER COLUMN seeded_stock DROP DEFAULT,
  ALTER COLUMN seeded_stock TYPE BIGINT USING round(seeded_stock::numeric * 1000)::BIGINT,
  ALTER COLUMN seeded_stock SET DEFAULT 0,
  ALTER COLUMN sold DROP DEFAULT,
  ALTER COLUMN sold TYPE BIGINT USING round(sold::numeric * 1000)::BIGINT,
  ALTER COLUMN sold SET DEFAULT 0;
ALTER TABLE products RENAME COLUMN available_stock TO available_stock_milli;
ALTER TABLE products RENAME COLUMN seeded_stock TO seeded_stock_milli;
ALTER TABLE products RENAME COLUMN sold TO sold_milli;
ALTER TABLE sale_items ALTER COLUMN quantity TYPE BIGINT USING round(quantity::numeric * 1000)::BIGINT;
ALTER TABLE sale_items RENAME COLUMN quantity TO quantity_milli;
)sql";

// Of each sold line: its place in the sale (PostgreSQL returns a table's
// rows in no set order), and what a line priced by a label cost before its
// discount: the label's price, which its quantity (three decimals) times the
// unit price can miss by a cent or more. The amount is empty for every other
// line; both are empty for lines sold before.
constexpr const char *kLineAmounts = R"sql(
ALTER TABLE sale_items ADD COLUMN line_no BIGINT;
ALTER TABLE sale_items ADD COLUMN amount_cents BIGINT;
)sql";

// On SQLite each figure moves to a new column: whole ones in SQL, fractions
// through milli_of_stored, so both engines round the same decimal.
void move_to_milli(Store &store, const char *table, const char *key, const char *from, const char *to) {
    const std::string t(table), k(key), f(from), m(to);
    store.exec(("ALTER TABLE " + t + " ADD COLUMN " + m + " BIGINT NOT NULL DEFAULT 0").c_str());
    store.exec(("UPDATE " + t + " SET " + m + " = CAST(" + f + " AS INTEGER) * 1000 WHERE " + f + " = CAST(" + f +
                " AS INTEGER)")
                   .c_str());
    std::vector<std::pair<std::int64_t, std::int64_t>> fractions;
    {
        const std::string select =
            "SELECT " + k + ", " + f + " FROM " + t + " WHERE " + f + " <> CAST(" + f + " AS INTEGER)";
        auto s = store.prepare(select.c_str());
        while (s.step()) {
            fractions.emplace_back(s.integer(0), milli_of_stored(s.real(1)));
        }
    }
    const std::string update = "UPDATE " + t + " SET " + m + " = ? WHERE " + k + " = ?";
    for (const auto &[row, milli] : fractions) {
        store.prepare(update.c_str()).bind(1, milli).bind(2, row).run();
    }
    store.exec(("ALTER TABLE " + t + " DROP COLUMN " + f).c_str());
}

void quantities_in_milli(Store &store) {
    if (store.engine() != EngineKind::sqlite) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> triggers;
    {
        auto s = store.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'products'");
        while (s.step()) {
            triggers.emplace_back(s.text(0), s.text(1));
        }
    }
    for (const auto &[name, sql] : triggers) {
        store.exec(("DROP TRIGGER \"" + name + "\"").c_str());
    }
    move_to_milli(store, "products", "id", "available_stock", "available_stock_milli");
    move_to_milli(store, "products", "id", "seeded_stock", "seeded_stock_milli");
    move_to_milli(store, "products", "id", "sold", "sold_milli");
    move_to_milli(store, "sale_items", "rowid", "quantity", "quantity_milli");
    for (const auto &[name, sql] : triggers) {
        store.exec(sql.c_str());
    }
}

// The owner's search by any part of a name, code or barcode, served by a
// trigram index. This and the migrations after it may run again over
// themselves (a database put back to an older version in a test). SQLite: an FTS5 table over the products' own columns,
// kept in step by triggers (only when one of them changes, so that a re-import of the same catalogue leaves it alone).
constexpr const char *kProductTrigramsSqlite = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS product_search USING fts5(search_name, uuid, barcode, content='products',
  content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS product_search_added AFTER INSERT ON products BEGIN
  INSERT INTO product_search (rowid, search_name, uuid, barcode)
    VALUES (new.id, new.search_name, new.uuid, new.barcode);
END;
CREATE TRIGGER IF NOT EXISTS product_search_removed AFTER DELETE ON products BEGIN
  INSERT INTO product_search (product_search, rowid, search_name, uuid, barcode)
    VALUES ('delete', old.id, old.search_name, old.uuid, old.barcode);
END;
CREATE TRIGGER IF NOT EXISTS product_search_changed AFTER UPDATE OF search_name, uuid, barcode ON products
  WHEN old.search_name IS NOT new.search_name OR old.uuid IS NOT new.uuid OR old.barcode IS NOT new.barcode
BEGIN
  INSERT INTO product_search (product_search, rowid, search_name, uuid, barcode)
    VALUES ('delete', old.id, old.search_name, old.uuid, old.barcode);
  INSERT INTO product_search (rowid, search_name, uuid, barcode)
    VALUES (new.id, new.search_name, new.uuid, new.barcode);
END;
INSERT INTO product_search (product_search) VALUES ('rebuild');
)sql";

// PostgreSQL: GIN indexes of the pg_trgm extension (in Debian's
// postgresql-15; a trusted extension, so the database's owner may create
// it), without their pending list: rows written in bulk would otherwise wait
// there, unsorted, and every search would read through them until the next
// vacuum. The extension is one per database, wherever it was first made, so its
// schema is looked up. Where it cannot be had, the indexes are left out and
// the same search reads the whole catalogue: slower, never different.
void add_product_trigrams(Store &store, bool make_extension) {
    if (store.engine() != EngineKind::postgresql) {
        return;
    }
    {
        auto s = store.prepare(
            "SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND indexname = 'products_name_trigrams'");
        if (s.step()) {
            return;
        }
    }
    const auto attempt = [&store](const std::string &sql) {
        store.exec("SAVEPOINT product_trigrams");
        try {
            store.exec(sql.c_str());
            store.exec("RELEASE SAVEPOINT product_trigrams");
            return true;
        } catch (const StoreError &error) {
            store.exec("ROLLBACK TO SAVEPOINT product_trigrams");
            std::cerr << "tarvik-backoffice: warning: product search without a trigram index: " << error.what() << "\n";
            return false;
        }
    };
    const auto installed_in = [&store]() -> std::optional<std::string> {
        auto s = store.prepare(
            "SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace"
            " WHERE e.extname = 'pg_trgm'");
        if (!s.step()) {
            return std::nullopt;
        }
        return s.text(0);
    };
    std::optional<std::string> schema = installed_in();
    if (!schema && make_extension && attempt("CREATE EXTENSION IF NOT EXISTS pg_trgm")) {
        schema = installed_in();
    }
    if (!schema) {
        return;
    }
    std::string quoted = "\"";
    for (const char c : *schema) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    const std::string ops = quoted + "\".gin_trgm_ops";
    attempt("CREATE INDEX IF NOT EXISTS products_name_trigrams ON products USING gin (search_name " + ops +
            ") WITH (fastupdate = off);"
            " CREATE INDEX IF NOT EXISTS products_code_trigrams ON products USING gin (lower(uuid) " +
            ops +
            ") WITH (fastupdate = off);"
            " CREATE INDEX IF NOT EXISTS products_barcode_trigrams ON products USING gin (barcode " +
            ops + ") WITH (fastupdate = off)");
}

void index_product_trigrams(Store &store) { add_product_trigrams(store, true); }

// The receipts missing on each terminal, kept as the numbers arrive so that
// the dashboard and the day's report read a few rows where verify reads a
// year of sales: the runs of numbers, below the terminal's highest, that it
// has not delivered. A number beyond the highest opens the run between; one
// inside a run splits it; one held already (a repeat) or below 1 changes
// nothing. Kept by a trigger, so that any writer of sales keeps it right;
// verify still checks from the sales themselves.
constexpr const char *kReceiptGapsSqlite = R"sql(
CREATE TABLE IF NOT EXISTS receipt_gaps (
  terminal_id BIGINT NOT NULL,
  first_sequence BIGINT NOT NULL,
  last_sequence BIGINT NOT NULL,
  PRIMARY KEY (terminal_id, first_sequence)
);
CREATE TRIGGER IF NOT EXISTS receipt_gaps_follow AFTER INSERT ON sales
  WHEN new.terminal_id IS NOT NULL AND new.sequence IS NOT NULL AND new.sequence >= 1
BEGIN
  INSERT INTO receipt_gaps (terminal_id, first_sequence, last_sequence)
    SELECT new.terminal_id, held + 1, new.sequence - 1 FROM (SELECT COALESCE((SELECT sequence FROM sales
      WHERE terminal_id = new.terminal_id AND sequence >= 1 AND id <> new.id ORDER BY sequence DESC LIMIT 1), 0) AS held) AS top
    WHERE held + 1 < new.sequence;
  INSERT INTO receipt_gaps (terminal_id, first_sequence, last_sequence)
    SELECT terminal_id, new.sequence + 1, last_sequence FROM receipt_gaps
    WHERE terminal_id = new.terminal_id AND last_sequence > new.sequence AND first_sequence =
      (SELECT MAX(first_sequence) FROM receipt_gaps WHERE terminal_id = new.terminal_id AND first_sequence <= new.sequence);
  UPDATE receipt_gaps SET last_sequence = new.sequence - 1
    WHERE terminal_id = new.terminal_id AND first_sequence < new.sequence AND last_sequence >= new.sequence AND first_sequence =
      (SELECT MAX(first_sequence) FROM receipt_gaps WHERE terminal_id = new.terminal_id AND first_sequence <= new.sequence);
  DELETE FROM receipt_gaps WHERE terminal_id = new.terminal_id AND first_sequence = new.sequence;
END;
)sql";

// On PostgreSQL the trigger runs once per statement, after all its rows are
// in: a sale (one row) is followed as on SQLite; a statement of many rows for
// a terminal (a bulk load) has that terminal's runs made again from its
// sales. Two processes may book one terminal's sales at once: each takes the
// terminal's row in receipt_locks first, and so reads the runs as the other
// left them. (A lock rather than a counter that every sale would rewrite: a
// bulk load in one transaction would pile up a version of it per sale.)
constexpr const char *kReceiptGapsPostgresql = R"sql(
CREATE TABLE IF NOT EXISTS receipt_gaps (
  terminal_id BIGINT NOT NULL,
  first_sequence BIGINT NOT NULL,
  last_sequence BIGINT NOT NULL,
  PRIMARY KEY (terminal_id, first_sequence)
);
CREATE TABLE IF NOT EXISTS receipt_locks (
  terminal_id BIGINT PRIMARY KEY
);
CREATE OR REPLACE FUNCTION receipt_gaps_follow() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  t BIGINT;
  rows_added BIGINT;
  added_id BIGINT;
  s BIGINT;
  held BIGINT;
BEGIN
  FOR t, rows_added, added_id, s IN
    SELECT terminal_id, COUNT(*), MIN(id), MIN(sequence) FROM added
    WHERE terminal_id IS NOT NULL AND sequence IS NOT NULL AND sequence >= 1
    GROUP BY terminal_id ORDER BY terminal_id
  LOOP
    INSERT INTO receipt_locks (terminal_id) VALUES (t) ON CONFLICT (terminal_id) DO NOTHING;
    PERFORM 1 FROM receipt_locks WHERE terminal_id = t FOR UPDATE;
    IF rows_added > 1 THEN
      DELETE FROM receipt_gaps WHERE terminal_id = t;
      INSERT INTO receipt_gaps (terminal_id, first_sequence, last_sequence)
        SELECT t, below + 1, sequence - 1 FROM (SELECT sequence, LAG(sequence, 1, CAST(0 AS BIGINT))
          OVER (ORDER BY sequence) AS below FROM (SELECT DISTINCT sequence FROM sales
          WHERE terminal_id = t AND sequence >= 1) AS held_numbers) AS runs
        WHERE sequence > below + 1;
      CONTINUE;
    END IF;
    held := COALESCE((SELECT sequence FROM sales WHERE terminal_id = t AND sequence >= 1 AND id <> added_id
      ORDER BY sequence DESC LIMIT 1), 0);
    IF s > held + 1 THEN
      INSERT INTO receipt_gaps (terminal_id, first_sequence, last_sequence) VALUES (t, held + 1, s - 1);
    ELSIF s <= held THEN
      INSERT INTO receipt_gaps (terminal_id, first_sequence, last_sequence)
        SELECT terminal_id, s + 1, last_sequence FROM receipt_gaps
        WHERE terminal_id = t AND last_sequence > s AND first_sequence =
          (SELECT MAX(first_sequence) FROM receipt_gaps WHERE terminal_id = t AND first_sequence <= s);
      UPDATE receipt_gaps SET last_sequence = s - 1
        WHERE terminal_id = t AND first_sequence < s AND last_sequence >= s AND first_sequence =
          (SELECT MAX(first_sequence) FROM receipt_gaps WHERE terminal_id = t AND first_sequence <= s);
      DELETE FROM receipt_gaps WHERE terminal_id = t AND first_sequence = s;
    END IF;
  END LOOP;
  RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER receipt_gaps_follow AFTER INSERT ON sales REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION receipt_gaps_follow();
)sql";

void fill_receipt_gaps(Store &store) { store.rebuild_receipt_gaps(); }

struct Migration {
    const char *sqlite;
    const char *postgresql;
    void (*finish)(Store &);  // work that SQL alone cannot do, or nullptr
};

// Migration N is entry N-1.
constexpr std::array kMigrations{
    Migration{kBaseSqlite, kBasePostgresql, add_missing_columns},
    Migration{kCentsSqlite, kCentsPostgresql, nullptr},
    Migration{kSalesByTerminalSqlite, kSalesByTerminalPostgresql, digest_recorded_sales},
    Migration{kFailureWindow, kFailureWindow, nullptr},
    Migration{"", kWeighedGoodsPostgresql, add_weighed_goods},
    Migration{"", kChangeRecordsPostgresql, add_change_records},
    Migration{"", kReceiptNumbersPostgresql, add_receipt_numbers},
    Migration{kReturnsAndShiftsSqlite, kReturnsAndShiftsPostgresql, nullptr},
    Migration{kOwnerAccountsSqlite, kOwnerAccountsPostgresql, nullptr},
    Migration{kRefundApprovals, kRefundApprovals, nullptr},
    Migration{kProductSearch, kProductSearch, fold_product_names},
    Migration{"", kVersionPerTransactionPostgresql, nullptr},
    Migration{kOwnerDashboardSqlite, kOwnerDashboardPostgresql, nullptr},
    Migration{"", kMilliPostgresql, quantities_in_milli},
    Migration{kLineAmounts, kLineAmounts, nullptr},
    Migration{kProductTrigramsSqlite, "", index_product_trigrams},
    Migration{kReceiptGapsSqlite, kReceiptGapsPostgresql, fill_receipt_gaps},
};

}  // namespace

int Store::schema_version_known() { return static_cast<int>(kMigrations.size()); }

int Store::schema_version() {
    auto s = prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

void Store::migrate() {
    engine_->before_migrations();
    exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
    const int known = schema_version_known();
    bool migrated = false;
    for (;;) {
        Transaction transaction(*this);
        // Several back-office processes may start on one database at once:
        // the one holding the lock migrates, the others then find it done.
        engine_->lock_schema();
        const int version = schema_version();
        if (version > known) {
            throw StoreError("this database has schema version " + std::to_string(version) +
                             ", newer than this program knows (" + std::to_string(known) +
                             "): run a newer version of tarvik-backoffice on it");
        }
        if (version == known) {
            transaction.commit();
            break;
        }
        const Migration &migration = kMigrations[static_cast<size_t>(version)];
        // PostgreSQL refuses an empty statement: a migration may be work alone.
        if (const char *sql = engine() == EngineKind::sqlite ? migration.sqlite : migration.postgresql; *sql != '\0') {
            exec(sql);
        }
        if (migration.finish != nullptr) {
            migration.finish(*this);
        }
        migrated = true;
        prepare("INSERT INTO schema_version (version) VALUES (?)").bind(1, std::int64_t{version + 1}).run();
        transaction.commit();
    }
    if (!migrated && engine() == EngineKind::postgresql) {
        // The trigram indexes left out for want of pg_trgm come once it is
        // there (made by the database's owner), at the next opening.
        Transaction transaction(*this);
        add_product_trigrams(*this, false);
        transaction.commit();
    }
    engine_->after_migrations(migrated);
}

}  // namespace tarvik::backoffice
