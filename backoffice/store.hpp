#pragma once
// The back office's database, on SQLite (one file, the default) or PostgreSQL
// (a chain's shared server, with any number of back-office processes on it).
// Every statement is prepared once, kept in a cache keyed by its text and run
// with bound parameters only.
//
// SQL written here runs on both engines. Keep to what they share:
// - placeholders `?` (or `?N`, numbered from 1); bind every one, NULL included;
//   a parameter that is only tested for NULL needs its type: `CAST(? AS BIGINT)`;
// - a new row's id through `INSERT ... RETURNING id`, read with step();
//   never a last-insert-rowid;
// - `INSERT ... ON CONFLICT (columns) DO NOTHING / DO UPDATE` for "insert
//   unless there" (no INSERT OR IGNORE / OR REPLACE), and unique keys in
//   the schema rather than a look first: several processes share one database;
// - rows changed: the count `run()` returns, or `RETURNING`;
// - columns BIGINT (whole numbers, times in Unix seconds), TEXT, and BLOB
//   only through the migrations (BYTEA on PostgreSQL); money as whole cents;
// - `lower(x) = lower(?)` for a case-blind match (no COLLATE NOCASE),
//   CASE WHEN for the larger of two values (no two-argument MAX/MIN),
//   COALESCE, substr, length; no engine's own functions or pragmas;
// - a schema change is a new numbered migration (store_migrations.cpp), with
//   its SQL for each engine.

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "money.hpp"
#include "receipt_numbers.hpp"
#include "store_engine.hpp"

namespace tarvik::backoffice {

using Json = nlohmann::json;

// One prepared statement in use: binds 1-based parameters, steps, reads columns
// and resets itself (clearing its bindings) when the use ends.
class Statement {
public:
    explicit Statement(Cursor *cursor) : cursor_(cursor) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const Digest &value);
    Statement &bind_null(int index);
    Statement &bind(int index, const std::optional<std::string> &value);
    Statement &bind(int index, const std::optional<std::int64_t> &value);

    // True while a row is available; throws StoreError on failure
    // (ConstraintError when a unique key or other constraint refuses it).
    bool step();
    // Steps to the end; returns the rows inserted, changed or deleted.
    std::int64_t run();

    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    bool is_null(int column) const;

private:
    Cursor *cursor_;
};

struct StaffMember {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    std::string email;
    std::int64_t client_id = 0;
    std::string pin_hash;
    std::vector<std::string> abilities;  // what this member may be granted
    std::int64_t store_id = 0;           // 0: not tied to a store
};

// A shop's store as the administration adds it; unset details stay out of
// the records the terminals receive.
struct NewShopStore {
    std::int64_t branch_id = 0;
    std::string name;
    std::string address;
    std::optional<std::string> phone;
    std::optional<std::string> currency;
    std::optional<double> tax_rate;
    // How the store's scale labels carry a weight or a price: a JSON list of
    // {prefix, item_digits, kind, decimals}; none: the terminal's defaults.
    std::optional<std::string> label_layouts;
};

// What `stores edit` changes: only the fields given.
struct ShopStoreChange {
    std::optional<std::string> name;
    std::optional<std::string> address;
    std::optional<std::string> phone;
    std::optional<std::string> currency;
    std::optional<double> tax_rate;
    std::optional<std::optional<std::string>> label_layouts;  // set, or cleared back to the defaults
    std::optional<std::int64_t> branch_id;                    // moved to another branch (which exists)
};

// What `branches edit` changes: only the fields given.
struct BranchChange {
    std::optional<std::string> name;
    std::optional<std::string> address;
};

// One catalogue line as it is imported and exported: `code` is the
// product's public code, with its leading "#".
struct ProductRow {
    std::string code;
    std::string name;
    std::optional<std::string> sub_title;
    std::optional<std::string> description;
    std::optional<std::string> barcode;
    std::optional<std::string> category;
    std::int64_t sale_price_cents = 0;
    double stock = 0;  // whole for pieces; up to three decimals for measured units
    std::optional<std::string> emoji;
    std::optional<std::string> image;
    std::optional<std::string> unit;  // "kg", "g", "l" or "m"; none: sold by the piece

    bool operator==(const ProductRow &) const = default;
};

// One product as the owner's page lists it.
struct ProductListing {
    std::int64_t id = 0;
    ProductRow row;
    double sold = 0;
    bool disabled = false;            // off sale: the terminals no longer receive it
    std::optional<double> low_stock;  // the dashboard warns at or below it; none: not watched
};

// A page of the catalogue: products whose name holds `query` (folded as the
// register's search folds it), or whose code or barcode starts with it; in
// name order, then by id, so pages never overlap.
struct ProductSearch {
    std::string query;  // empty: every product
    bool include_disabled = false;
    std::int64_t offset = 0;
    std::int64_t limit = 50;
};

struct ProductPage {
    std::vector<ProductListing> items;
    std::int64_t total = 0;     // every match, not only this page's
    bool total_capped = false;  // counting stopped: at least `total` match
};

enum class RowChange { added, changed, unchanged };

// One recorded sale as the administration lists it.
struct SaleRow {
    std::string transaction_id;
    std::int64_t sold_at = 0;
    std::int64_t received_at = 0;
    std::string terminal;
    std::int64_t store_id = 0;
    std::string store;
    std::string staff;
    std::string payment_method;
    std::int64_t total_cents = 0;  // the total rounded to the cent, as reported
    std::int64_t tax_cents = 0;    // the total less what the lines came to after the order discount
    double tax_rate = 0;           // the rate the total was checked with
    std::int64_t terminal_id = 0;
    std::optional<std::int64_t> sequence;  // the terminal's receipt number, when it numbers them
    double items = 0;                      // units sold, a weighed line counting one
    std::vector<std::string> flags;
    bool is_refund = false;  // money paid back: its total counts against the day's
    std::string refund_of;   // the refunded sale's transaction id
    std::int64_t subtotal_cents = 0;
    std::int64_t discount_cents = 0;
    Json flag_records = Json::array();  // each flag with its figures, as recorded
    std::int64_t sale_id = 0;           // the record's own id
};

// Which sales a listing takes: sold in [from, to), and each condition set.
struct SaleFilter {
    std::int64_t from = INT64_MIN;
    std::int64_t to = INT64_MAX;
    std::optional<std::int64_t> store_id;
    std::optional<std::int64_t> terminal_id;
    std::optional<std::int64_t> staff_id;
    std::optional<std::string> payment_method;
    std::optional<std::string> transaction_id;
    bool flagged_only = false;  // flagged, or a refund whose sale has not come
    bool newest_first = false;
};

// How many sales a filter takes, and what they came to: sales less refunds.
struct SaleSum {
    std::int64_t count = 0;
    std::int64_t net_cents = 0;
};

// Sales (refunds left out) in one period, and what they took.
struct PeriodTotals {
    std::int64_t sales = 0;
    std::int64_t total_cents = 0;
};

// One line of a recorded sale, with its product as the catalogue has it now.
struct SaleLineRow {
    std::int64_t sale_id = 0;
    std::int64_t product_id = 0;
    std::string code;  // empty when the product is no longer held
    std::string name;
    std::optional<std::string> unit;
    double quantity = 0;
    std::int64_t price_cents = 0;
    std::int64_t discount_cents = 0;
    std::optional<std::int64_t> amount_cents;  // before the discount, when a label priced the line

    // What the line cost, by the same rule as the sale's own check.
    LineMoney money() const {
        return {static_cast<double>(price_cents) / 100.0, quantity, static_cast<double>(discount_cents) / 100.0,
                amount_cents ? std::optional<double>(static_cast<double>(*amount_cents) / 100.0) : std::nullopt};
    }
};

// A watched product at or below its low-stock mark.
struct LowStock {
    std::int64_t product_id = 0;
    std::string code;
    std::string name;
    double stock = 0;
    double low_stock = 0;
};

// A cash movement into or out of the drawer during a shift.
struct CashMove {
    std::string type;  // "in" or "out"
    std::int64_t amount_cents = 0;
    std::string reason;
    std::string at;  // as the terminal wrote it
};

// A closed shift as a terminal reports it; money in cents.
struct ShiftRecord {
    std::string id;
    std::int64_t terminal_id = 0;
    std::optional<std::int64_t> store_id;
    std::int64_t opened_at = 0;
    std::int64_t closed_at = 0;
    std::string opened_text;
    std::string closed_text;
    std::optional<std::int64_t> opened_by;
    std::optional<std::int64_t> closed_by;
    std::int64_t float_cents = 0;
    std::int64_t counted_cents = 0;
    std::int64_t expected_cents = 0;
    std::vector<CashMove> cash_moves;
    std::optional<std::int64_t> first_sequence;
    std::optional<std::int64_t> last_sequence;
    std::optional<std::string> first_receipt;
    std::optional<std::string> last_receipt;
    std::string terminal;  // the terminal's name, when listed
    std::string payload;
};

struct Terminal {
    std::int64_t id = 0;
    std::string name;
};

// Rows as the store reads them; the routes and commands make their answers
// and listings from these.
struct BusinessRow {
    std::int64_t id = 0;
    Json record;  // the business record as it was added
};

struct BranchRow {
    std::int64_t id = 0;
    std::string name;
    std::string address;
    std::int64_t stores = 0;  // how many stores it holds
};

struct StoreRow {
    std::int64_t id = 0;
    std::int64_t branch_id = 0;
    std::string name;
    std::string address;
    std::optional<std::string> phone;
    std::optional<std::string> currency;
    std::optional<double> tax_rate;
    std::optional<std::string> label_layouts;  // JSON text, as stores add/edit checked it
};

struct StaffRow {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    std::string email;
    std::int64_t client_id = 0;
    std::optional<std::int64_t> store_id;
    bool disabled = false;
};

struct TerminalRow {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> store_id;
    std::string store;           // its name, empty when none
    std::int64_t last_seen = 0;  // paired or last active, whichever is later
    std::optional<std::int64_t> revoked_at;
};

// One active sign-in of a staff member.
struct DeviceRow {
    std::int64_t session_id = 0;
    std::string terminal_name;
    std::string staff_name;
    std::string runtime;
    std::string ip_address;
    std::int64_t last_active = 0;
};

struct Session {
    std::int64_t id = 0;
    std::int64_t staff_id = 0;
    std::int64_t terminal_id = 0;
    std::vector<std::string> abilities;
    std::int64_t last_active = 0;
};

// An account of the owner's page: the shop's owner, or a manager who may do
// everything there but manage these accounts.
struct UserRow {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    std::string role;  // "owner" or "manager"
    std::string password_hash;
    std::int64_t created_at = 0;
    bool disabled = false;
};

struct NewUser {
    std::string email;
    std::string email_key;  // the e-mail folded for a match without case
    std::string name;
    std::string role;
    std::string password_hash;
};

// One signed-in session of the owner's page, with its account.
struct UserSession {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string email;
    std::string name;
    std::string role;
    std::int64_t last_active = 0;
    std::string csrf;  // the token its page sends with every change (not stored: made from the cookie)
};

struct NewTerminal {
    Digest key_hash;
    std::string finger_print;
    std::string client;
    std::string runtime;
    bool is_safe = false;
    std::optional<std::int64_t> store_id;
};

// A sale as the terminal sent it, amounts as decimal numbers; the store
// keeps them as whole cents (money.hpp's rule).
struct SaleItem {
    std::int64_t product_id = 0;
    double quantity = 0;  // whole, or up to three decimals for a measured product
    double price = 0;
    double discount = 0;
    std::optional<double> amount;  // what the line costs before its discount, when labels priced it
};

struct NewSale {
    std::string transaction_id;
    std::int64_t staff_id = 0;
    std::int64_t terminal_id = 0;
    std::string payment_method;
    double subtotal = 0;
    double discount_total = 0;
    double total = 0;
    std::vector<SaleItem> items;
    std::vector<std::string> label_uuids;
    std::string payload;                   // the body as it arrived
    std::string content_digest;            // sale_content_digest(payload); computed when empty
    Json flags = Json::array();            // what the back office should look at (price, stock)
    std::optional<std::int64_t> sold_at;   // when the terminal took it; the time received when unset
    std::optional<std::int64_t> store_id;  // the store it is booked to
    std::optional<std::int64_t> sequence;  // the terminal's receipt number
    std::optional<std::string> chain;      // its link to the terminal's record before
    double tax_rate = 0;                   // the booked store's rate, the total checked with it
    std::int64_t lines_cents = 0;          // the sum of the line amounts, recomputed
    bool is_refund = false;
    std::string refund_of;                     // a refund's original transaction id
    std::optional<std::int64_t> approved_by;   // who allowed a refund the cashier may not give
    std::optional<std::string> approval_mark;  // the approval token's MAC, kept so it is used once
};

// What a sale is checked against: today's price and stock of a product.
struct ProductFacts {
    double sale_price = 0;  // the catalogue's cents as a decimal amount
    double available_stock = 0;
    std::optional<std::string> unit;  // none: sold by the piece
};

// Failed attempts under one key, and the lockout they earned.
struct FailureCount {
    int failures = 0;  // since the last lockout or success
    int lockouts = 0;  // since window_start
    std::int64_t locked_until = 0;
    std::int64_t window_start = 0;  // when the day these lockouts count in began
    bool held = false;              // locked until an administrator lifts it
};

// What happened to a sale posted for recording.
enum class SaleRecorded {
    recorded,     // booked now
    repeated,     // this terminal's same sale was already booked
    conflicting,  // this terminal booked other content under the id: kept aside and flagged
};

// The digest of a sale record that tells a re-sent copy from another sale
// under the same id: SHA-256 (hex) of its JSON with keys in one order,
// leaving out the terminal queue's bookkeeping (state, attempts and times).
std::string sale_content_digest(std::string_view payload);

// Creates `path` (unless it exists) readable by its owner only.
void create_private_file(const std::string &path);

class Store {
public:
    // Opens the database `target` names (see names_postgresql), creating an
    // SQLite file when needed, and brings its schema up to date. Throws
    // StoreError, also for a database newer than this program.
    explicit Store(const std::string &target);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    EngineKind engine() const { return engine_->kind(); }
    // Statements without parameters (schema changes).
    void exec(const char *sql);
    // The schema version of the database, and the newest this program knows.
    int schema_version();
    static int schema_version_known();

    // A transaction that rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(Store &store);
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        ~Transaction();
        void commit();

    private:
        Store &store_;
        bool done_ = false;
    };

    Statement prepare(const char *sql);

    // Business records.
    bool has_business();
    std::int64_t add_business(const Json &record);
    std::optional<BusinessRow> business();
    std::int64_t add_branch(const std::string &name, const std::string &address);
    std::int64_t add_store(std::int64_t branch_id, const std::string &name, const std::string &address);
    std::int64_t add_store(const NewShopStore &store);
    std::int64_t add_staff(const StaffMember &member);
    std::vector<BranchRow> branches();
    std::vector<StoreRow> stores();
    // Active staff members; with `include_disabled`, every one.
    std::vector<StaffRow> staff_list(bool include_disabled = false);
    bool has_branch(std::int64_t id);
    bool has_store(std::int64_t id);
    void change_store(std::int64_t id, const ShopStoreChange &change);
    void change_branch(std::int64_t id, const BranchChange &change);
    // The store a terminal's sales go to without a store of their own: the
    // terminal's, else the staff member's.
    std::optional<std::int64_t> home_store(std::int64_t terminal_id, std::int64_t staff_id);
    // A store's tax rate, when it has one.
    std::optional<double> store_tax_rate(std::int64_t store_id);
    bool has_staff_email(std::string_view email);
    // False when no such staff member.
    bool set_staff_pin(std::int64_t id, const std::string &pin_hash);
    // Stops the member signing in and ends their sessions; false when unknown.
    bool disable_staff(std::int64_t id, std::int64_t now);
    std::optional<StaffMember> staff_by_email(std::string_view email);
    std::optional<StaffMember> staff_by_id(std::int64_t id);

    // Catalogue.
    std::int64_t add_product(const Json &product);
    std::int64_t product_count();
    bool has_product_uuid(std::string_view uuid);
    // The whole catalogue as the JSON text of a list, in id order. Kept until
    // the catalogue changes, so repeated loads of a large one cost nothing.
    const std::string &products_json();
    // The same, built afresh on every call (for a caller that keeps its own copy).
    std::string build_products_json();
    // Each product changed at a catalogue version above `changed_after` (all
    // of them for -1), in id order, as the JSON text of its record.
    void product_fragments(std::int64_t changed_after, const std::function<void(std::int64_t, std::string)> &emit);
    // Ids of the products removed at a catalogue version above `removed_after`.
    std::vector<std::int64_t> removed_products(std::int64_t removed_after);
    // Which of `ids` name no product.
    std::vector<std::int64_t> unknown_products(const std::vector<std::int64_t> &ids);
    // Price and stock of those of `ids` that name a product.
    std::map<std::int64_t, ProductFacts> product_facts(const std::vector<std::int64_t> &ids);
    // The product an item label belongs to, if the label is known.
    std::optional<std::int64_t> label_product(std::string_view uuid);
    // The codes of the products that have item labels of their own.
    std::set<std::string> labelled_product_codes();
    // Inserts the row, or updates the product with its code.
    RowChange put_product(const ProductRow &row);
    // The catalogue as import rows, in id order.
    std::vector<ProductRow> product_rows();
    // The owner's page (store_product_search.cpp).
    ProductPage search_products(const ProductSearch &search);
    // After many products were written at once (an import): the planner's
    // figures for the catalogue made again (ANALYZE, on both engines), so
    // that searches take their indexes at once rather than after the
    // server's next automatic pass.
    void refresh_catalogue_statistics();
    std::optional<ProductListing> product_listing(std::int64_t id);
    // A new product's id; ConstraintError when its code is taken.
    std::int64_t insert_product(const ProductRow &row);
    // False when no such product; ConstraintError when the new code is taken.
    bool update_product(std::int64_t id, const ProductRow &row);
    // Takes a product off sale (or back); false when no such product.
    bool set_product_disabled(std::int64_t id, bool disabled, std::int64_t now);
    // The stock at or below which the dashboard lists the product (none: never).
    bool set_product_low_stock(std::int64_t id, std::optional<double> low_stock);
    // Another product than `except` with this barcode, if any.
    std::optional<std::int64_t> product_with_barcode(std::string_view barcode, std::int64_t except = 0);

    // Pairing codes and terminals.
    void add_pairing_code(const Digest &code_hash, std::int64_t expires_at);
    // Marks a valid code used; false when it is unknown, used or expired.
    // `store_id` receives the store the code was issued for, if any.
    bool consume_pairing_code(const Digest &code_hash, std::int64_t now,
                              std::optional<std::int64_t> *store_id = nullptr);
    void set_pairing_code_store(const Digest &code_hash, std::int64_t store_id);
    std::int64_t add_terminal(const NewTerminal &terminal, std::int64_t now);
    std::optional<Terminal> terminal_by_key(const Digest &key_hash);
    std::optional<Terminal> terminal_by_id(std::int64_t id);
    void revoke_all_terminals(std::int64_t now);
    // Every terminal with its store, when it was last seen and when revoked.
    std::vector<TerminalRow> terminals_listing();
    // Ends the terminal's key and sessions; false when unknown or already revoked.
    bool revoke_terminal(std::int64_t id, std::int64_t now);

    // Signed-in sessions.
    std::int64_t add_session(const Digest &token_hash, std::int64_t staff_id, std::int64_t terminal_id,
                             const std::vector<std::string> &abilities, const std::string &ip_address, std::int64_t now,
                             std::int64_t expires_at);
    std::optional<Session> session_by_token(const Digest &token_hash, std::int64_t now);
    void touch_session(std::int64_t id, const std::string &ip_address, std::int64_t now);
    void end_session(std::int64_t id, std::int64_t now);
    void end_sessions_of_staff(std::int64_t staff_id, std::int64_t now);
    // Ends the staff member's session `id`; false when it is not theirs or not active.
    bool end_session_of_staff(std::int64_t id, std::int64_t staff_id, std::int64_t now);
    // The staff member's active sessions, the latest active first.
    std::vector<DeviceRow> devices_of_staff(std::int64_t staff_id, std::int64_t now);

    // Accounts of the owner's page (store_users.cpp). add_user throws
    // ConstraintError when the e-mail key is taken.
    std::int64_t add_user(const NewUser &user, std::int64_t now);
    std::vector<UserRow> users();
    std::optional<UserRow> user_by_id(std::int64_t id);
    // The active account with this e-mail key.
    std::optional<UserRow> user_by_email_key(std::string_view email_key);
    // Both end the account's sessions; false when there is no such (active) account.
    bool set_user_password(std::int64_t id, const std::string &password_hash, std::int64_t now);
    bool disable_user(std::int64_t id, std::int64_t now);
    // As disable_user, unless the account is the last active one of
    // `kept_role`: then nothing changes. Two disables running at once (two
    // processes, either engine) cannot both pass that check.
    enum class DisableOutcome { disabled, not_found, last_of_role };
    DisableOutcome disable_user_keeping(std::int64_t id, std::int64_t now, std::string_view kept_role);
    std::int64_t add_user_session(const Digest &token_hash, std::int64_t user_id, std::int64_t now);
    // The session, while it is open, its account active, and it was used
    // after `active_since`.
    std::optional<UserSession> user_session_by_token(const Digest &token_hash, std::int64_t active_since);
    void touch_user_session(std::int64_t id, std::int64_t now);
    void end_user_session(std::int64_t id, std::int64_t now);

    // Sales, unique by terminal and transaction id.
    bool has_sale(std::int64_t terminal_id, std::string_view transaction_id);
    // Records the sale and debits the stock, once: a repeat from the same
    // terminal is told apart from other content under the same id by the
    // content digest. Safe with any number of processes posting at once.
    SaleRecorded record_sale(const NewSale &sale, std::int64_t now);
    // When the terminal already booked a sale under this id: `repeated` for
    // the same content, else `conflicting` (the copy kept aside and the booked
    // sale flagged). Nothing when the id is free.
    std::optional<SaleRecorded> repeat_of(const NewSale &sale, std::int64_t now);
    std::int64_t sale_count();
    // The sales taken (by time of sale) in [from, to), oldest first; of one
    // store when `store_id` is set.
    std::vector<SaleRow> sales_between(std::int64_t from, std::int64_t to,
                                       std::optional<std::int64_t> store_id = std::nullopt);
    // The sales a filter takes, `offset` and at most `limit` of them.
    std::vector<SaleRow> sales_matching(const SaleFilter &filter, std::int64_t offset = 0,
                                        std::int64_t limit = INT64_MAX);
    SaleSum sales_sum(const SaleFilter &filter);
    // The lines of the sales (refunds left out) taken in [from, to), or of
    // one sale when `sale_id` is set, in the order they were sold.
    std::vector<SaleLineRow> sold_lines(std::int64_t from, std::int64_t to, std::optional<std::int64_t> store_id,
                                        std::optional<std::int64_t> sale_id = std::nullopt);
    // Sales in each period [bounds[i], bounds[i + 1]): one entry fewer than
    // `bounds`, which rise. Grouped by the database, read by time of sale.
    std::vector<PeriodTotals> sale_totals(const std::vector<std::int64_t> &bounds,
                                          std::optional<std::int64_t> store_id);
    // Watched products at or below their mark, the emptiest first.
    std::vector<LowStock> low_stock(std::int64_t limit);
    // The quantities of weighed and measured goods sold in [from, to), by
    // unit: summed exactly in thousandths, given as the nearest double.
    std::map<std::string, double> measured_between(std::int64_t from, std::int64_t to,
                                                   std::optional<std::int64_t> store_id = std::nullopt);
    // The numbered sales (of one terminal when `terminal_id` is set), each
    // with its body as it arrived, for checking the receipt numbers.
    std::vector<NumberedRecord> numbered_sales(std::optional<std::int64_t> terminal_id = std::nullopt);
    // The terminal's receipt numbers alone, in rising order (for count_numbers).
    std::vector<std::int64_t> receipt_sequences(std::int64_t terminal_id);
    // The terminal's missing receipts as kept while its sales arrive (the
    // numbers count_numbers finds missing, without reading the sales): the
    // count, and the first `ranges` runs of missing numbers.
    ReceiptGaps receipt_gaps(std::int64_t terminal_id, std::int64_t ranges);
    // Makes the kept missing receipts again from the sales themselves, in the
    // caller's transaction (the migration's).
    void rebuild_receipt_gaps();
    // The terminals whose sales are booked to the store (every terminal with
    // a sale when unset).
    std::vector<std::int64_t> terminals_selling(std::optional<std::int64_t> store_id);
    // Every recorded sale's transaction id with its body as it arrived.
    std::vector<std::pair<std::string, std::string>> sale_payloads();
    // Forgets every sale and puts stock and labels back as they were seeded.
    void clear_sales();

    // Returns. Thousandths of a unit of each product the sale
    // `transaction_id` sold (empty when the sale is not held), and those its
    // refunds held so far return: exact for weighed quantities too.
    std::map<std::int64_t, std::int64_t> sold_thousandths(std::string_view transaction_id);
    std::map<std::int64_t, std::int64_t> returned_thousandths(std::string_view transaction_id);
    // What the sale `transaction_id` was paid, in cents (nothing when it is
    // not held), and what the refunds held so far paid back of it.
    std::optional<std::int64_t> paid_cents(std::string_view transaction_id);
    // The sale's body as it arrived and the tax rate it was checked with;
    // nothing when it is not held.
    std::optional<std::pair<std::string, double>> sale_body_of(std::string_view transaction_id);
    std::int64_t refunded_cents(std::string_view transaction_id);
    // Whether a refund already carried the approval whose MAC is `mark`.
    bool approval_used(std::string_view mark);
    // The server's secret of that name: made at random the first time it
    // is asked for, then kept in the database for every process.
    std::string server_secret(std::string_view name);

    // Shifts. False when a shift of that id is already held.
    bool record_shift(const ShiftRecord &shift, std::int64_t now);
    bool has_shift(std::string_view id);
    // Shifts closed in [from, to), oldest first; of one store when set.
    std::vector<ShiftRecord> shifts_between(std::int64_t from, std::int64_t to,
                                            std::optional<std::int64_t> store_id = std::nullopt);

    // Replaces what the staff member may be granted; false when unknown.
    bool set_staff_abilities(std::int64_t id, const std::vector<std::string> &abilities);

    // Failure counts of the sign-in and pairing limiters; they live in the
    // database, so restarts and other back-office processes see them.
    std::optional<FailureCount> failure_count(std::string_view key);
    // Adds one failure to the key's count and returns the new count, with
    // the row locked until the caller's transaction ends.
    FailureCount add_failure(std::string_view key, std::int64_t now);
    void set_failure_count(std::string_view key, const FailureCount &count);
    void clear_failure_count(std::string_view key);
    // Forgets the failures since the last lockout, keeping the day's lockouts.
    void clear_failures(std::string_view key);
    void clear_failure_counts(std::string_view prefix);

    // The catalogue's version: raised by every change to products or labels,
    // from this process or another.
    std::int64_t catalogue_version();

    // A consistent copy of the whole database into `path` (SQLite's online
    // backup: writers may go on meanwhile). Throws StoreError.
    void backup_to(const std::string &path);

private:
    void migrate();
    SaleRecorded record_repeat(const NewSale &sale, const std::string &digest, std::int64_t now);

    std::unique_ptr<Engine> engine_;
    std::optional<std::string> products_json_;
    std::int64_t products_json_version_ = -1;
    std::map<std::string, std::unique_ptr<Cursor>, std::less<>> statements_;
};

}  // namespace tarvik::backoffice
