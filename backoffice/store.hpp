#pragma once
// The back office's SQLite database. Every statement is prepared once, kept in
// a cache keyed by its text and run with bound parameters only.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handle.hpp"
#include "receipt_numbers.hpp"

namespace tarvik::backoffice {

using Json = nlohmann::json;
using DatabasePtr = Handle<sqlite3, sqlite3_close_v2>;
using StatementPtr = Handle<sqlite3_stmt, sqlite3_finalize>;

// A 32-byte SHA-256 digest: how tokens, terminal keys and pairing codes are kept.
using Digest = std::vector<unsigned char>;

// One prepared statement in use: binds 1-based parameters, steps, reads columns
// and resets itself (clearing its bindings) when the use ends.
class Statement {
public:
    explicit Statement(sqlite3_stmt *statement) : statement_(statement) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const Digest &value);
    Statement &bind_null(int index);
    Statement &bind(int index, const std::optional<std::string> &value);

    // True while a row is available; throws StoreError on failure.
    bool step();
    void run();  // steps to the end, expecting no rows

    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    bool is_null(int column) const;

private:
    sqlite3_stmt *statement_;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    double sale_price = 0;
    double stock = 0;  // whole for pieces; up to three decimals for measured units
    std::optional<std::string> emoji;
    std::optional<std::string> image;
    std::optional<std::string> unit;  // "kg", "g", "l" or "m"; none: sold by the piece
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
    Json flag_records = Json::array();  // each flag with its figures, as recorded
};

struct Terminal {
    std::int64_t id = 0;
    std::string name;
};

struct Session {
    std::int64_t id = 0;
    std::int64_t staff_id = 0;
    std::int64_t terminal_id = 0;
    std::vector<std::string> abilities;
    std::int64_t last_active = 0;
};

struct NewTerminal {
    Digest key_hash;
    std::string finger_print;
    std::string client;
    std::string runtime;
    bool is_safe = false;
    std::optional<std::int64_t> store_id;
};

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
    Json flags = Json::array();            // what the back office should look at (price, stock)
    std::optional<std::int64_t> sold_at;   // when the terminal took it; the time received when unset
    std::optional<std::int64_t> store_id;  // the store it is booked to
    std::optional<std::int64_t> sequence;  // the terminal's receipt number
    std::optional<std::string> chain;      // its link to the terminal's record before
    double tax_rate = 0;                   // the booked store's rate, the total checked with it
    std::int64_t lines_cents = 0;          // the sum of the line amounts, recomputed
};

// What a sale is checked against: today's price and stock of a product.
struct ProductFacts {
    double sale_price = 0;
    double available_stock = 0;
    std::optional<std::string> unit;  // none: sold by the piece
};

// Failed attempts under one key, and the lockout they earned.
struct FailureCount {
    int failures = 0;
    int lockouts = 0;
    std::int64_t locked_until = 0;
};

// Creates `path` (unless it exists) readable by its owner only.
void create_private_file(const std::string &path);

class Store {
public:
    // Opens (creating when needed) the database at `path`; ":memory:" for a
    // private in-memory one. Throws StoreError.
    explicit Store(const std::string &path);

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
    Json business();
    std::int64_t add_branch(const std::string &name, const std::string &address);
    std::int64_t add_store(std::int64_t branch_id, const std::string &name, const std::string &address);
    std::int64_t add_store(const NewShopStore &store);
    std::int64_t add_staff(const StaffMember &member);
    Json branches();
    // The stores as terminals receive them: address, phone, currency and
    // tax_rate only where set.
    Json stores();
    // Active staff members (without PINs); with `include_disabled`, every
    // one, each with `store_id` and `disabled`.
    Json staff_list(bool include_disabled = false);
    bool has_branch(std::int64_t id);
    bool has_store(std::int64_t id);
    void change_store(std::int64_t id, const ShopStoreChange &change);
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
    // Inserts the row, or updates the product with its code.
    RowChange put_product(const ProductRow &row);
    // The catalogue as import rows, in id order.
    std::vector<ProductRow> product_rows();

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
    Json terminals_listing();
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
    // The staff member's active sessions as device records.
    Json devices_of_staff(std::int64_t staff_id, std::int64_t current_session, std::int64_t now);

    // Sales.
    bool has_sale(std::string_view transaction_id);
    // Records the sale and debits the stock; false when the transaction id is already held.
    bool record_sale(const NewSale &sale, std::int64_t now);
    std::int64_t sale_count();
    // The sales taken (by time of sale) in [from, to), oldest first; of one
    // store when `store_id` is set.
    std::vector<SaleRow> sales_between(std::int64_t from, std::int64_t to,
                                       std::optional<std::int64_t> store_id = std::nullopt);
    // The quantities of weighed and measured goods sold in [from, to), by unit.
    std::map<std::string, double> measured_between(std::int64_t from, std::int64_t to,
                                                   std::optional<std::int64_t> store_id = std::nullopt);
    // The numbered sales (of one terminal when `terminal_id` is set), each
    // with its body as it arrived, for checking the receipt numbers.
    std::vector<NumberedRecord> numbered_sales(std::optional<std::int64_t> terminal_id = std::nullopt);
    // The terminals whose sales are booked to the store (every terminal with
    // a sale when unset).
    std::vector<std::int64_t> terminals_selling(std::optional<std::int64_t> store_id);
    // Every recorded sale's transaction id with its body as it arrived.
    std::vector<std::pair<std::string, std::string>> sale_payloads();
    // Forgets every sale and puts stock and labels back as they were seeded.
    void clear_sales();

    // Failure counts of the sign-in and pairing limiters; they outlive restarts.
    std::optional<FailureCount> failure_count(std::string_view key);
    void set_failure_count(std::string_view key, const FailureCount &count);
    void clear_failure_count(std::string_view key);
    void clear_failure_counts(std::string_view prefix);

    // A consistent copy of the whole database into `path` (SQLite's online
    // backup: writers may go on meanwhile). Throws StoreError.
    void backup_to(const std::string &path);

private:
    void exec(const char *sql);
    void migrate();

    DatabasePtr db_;
    std::optional<std::string> products_json_;
    std::map<std::string, StatementPtr, std::less<>> statements_;
};

}  // namespace tarvik::backoffice
