// The database: opening it on its engine, statements and transactions.
#include "store.hpp"

#include "security.hpp"

namespace tarvik::backoffice {

// ---- Statement ----

Statement::~Statement() { cursor_->reset(); }

Statement &Statement::bind(int index, std::int64_t value) {
    cursor_->bind_integer(index, value);
    return *this;
}

Statement &Statement::bind(int index, double value) {
    cursor_->bind_real(index, value);
    return *this;
}

Statement &Statement::bind(int index, std::string_view value) {
    cursor_->bind_text(index, value);
    return *this;
}

Statement &Statement::bind(int index, const Digest &value) {
    cursor_->bind_blob(index, value);
    return *this;
}

Statement &Statement::bind_null(int index) {
    cursor_->bind_null(index);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value) {
    // The explicit string_view picks the text overload: a plain std::string converts equally well
    // to string_view and to std::optional<std::string>, so the call would be ambiguous.
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement &Statement::bind(int index, const std::optional<std::int64_t> &value) {
    return value ? bind(index, *value) : bind_null(index);
}

bool Statement::step() { return cursor_->step(); }

std::int64_t Statement::run() {
    // Rows a RETURNING clause yields are stepped past and dropped; the count is read only once the
    // statement has finished.
    while (step()) {}
    return cursor_->changes();
}

std::int64_t Statement::integer(int column) const { return cursor_->integer(column); }

double Statement::real(int column) const { return cursor_->real(column); }

std::string Statement::text(int column) const { return cursor_->text(column); }

std::optional<std::string> Statement::optional_text(int column) const {
    // text() returns a plain string with no way to express NULL, so the column is tested first.
    if (is_null(column)) {
        return std::nullopt;
    }
    return text(column);
}

bool Statement::is_null(int column) const { return cursor_->is_null(column); }

// ---- Store ----

Store::Store(const std::string &target)
    : engine_(names_postgresql(target) ? open_postgresql(target) : open_sqlite(target)) {
    migrate();
}

Store::~Store() {
    // The statements go before the connection they belong to.
    statements_.clear();
}

void Store::exec(const char *sql) { engine_->exec(sql); }

Statement Store::prepare(const char *sql) {
    // Found by the text's content, not its address, so equal SQL written in two places shares one
    // cursor.
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        found = statements_.emplace(sql, engine_->prepare(sql)).first;
    }
    // The cache keeps ownership and the Statement only borrows the cursor. Let one Statement end
    // before preparing the same text again, as its destructor resets the cursor both would share.
    return Statement(found->second.get());
}

Store::Transaction::Transaction(Store &store) : store_(store) { store_.engine_->begin(); }

Store::Transaction::~Transaction() {
    if (!done_) {
        store_.engine_->rollback();
    }
}

void Store::Transaction::commit() {
    store_.engine_->commit();
    // Set only after the engine's commit returns: if that throws, the destructor still rolls back.
    done_ = true;
}

std::string sale_content_digest(std::string_view payload) {
    // With exceptions off, text that is not JSON comes back as a discarded value, and its raw
    // bytes are hashed below instead.
    Json parsed = Json::parse(payload, nullptr, false);
    // A queued sale is re-sent with the queue's bookkeeping beside the sale:
    // that changes from one attempt to the next, the sale does not.
    if (parsed.is_object()) {
        // Only top-level keys go: {"total":5,"attempts":1} and {"attempts":2,"total":5} both
        // become {"total":5} and share a digest.
        for (const char *bookkeeping : {"state", "created_at", "attempts", "last_attempt_at", "error_status"}) {
            parsed.erase(bookkeeping);
        }
    }
    // nlohmann's objects keep their keys sorted, so the dump has one form.
    const Digest digest = sha256(parsed.is_discarded() ? std::string(payload) : parsed.dump());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    // The high half of each byte comes first: 0xa7 gives "a7".
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xf];
    }
    return hex;
}

std::int64_t Store::catalogue_version() {
    auto s = prepare("SELECT version FROM catalogue_version WHERE id = 1");
    return s.step() ? s.integer(0) : 0;
}

void Store::backup_to(const std::string &path) { engine_->backup_to(path); }

}  // namespace tarvik::backoffice
