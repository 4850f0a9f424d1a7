// Accounts of the owner's page and their sessions.
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
using rows::returned_id;

namespace {

// read_user picks these columns by position, so a column added, dropped or moved here needs the
// same change to the indexes there.
constexpr const char *kUserColumns = "id, email, name, role, password_hash, created_at, disabled_at";

// Only whether disabled_at is set survives into the row; the time itself is not carried.
UserRow read_user(const Statement &s) {
    return {s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5), !s.is_null(6)};
}

}  // namespace

// The new id comes back from the insert itself through RETURNING. email_key is stored as the
// caller made it, and user_by_email_key compares it exactly, so both callers must derive it the
// same way.
std::int64_t Store::add_user(const NewUser &user, std::int64_t now) {
    auto s = prepare(
        "INSERT INTO users (email, email_key, name, role, password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)"
        " RETURNING id");
    s.bind(1, std::string_view(user.email))
        .bind(2, std::string_view(user.email_key))
        .bind(3, std::string_view(user.name))
        .bind(4, std::string_view(user.role))
        .bind(5, std::string_view(user.password_hash))
        .bind(6, now);
    return returned_id(s);
}

// Disabled accounts are listed too, in id order.
std::vector<UserRow> Store::users() {
    std::vector<UserRow> list;
    auto s = prepare((std::string("SELECT ") + kUserColumns + " FROM users ORDER BY id").c_str());
    while (s.step()) {
        list.push_back(read_user(s));
    }
    return list;
}

// Finds disabled accounts as well, so a caller that needs an active one must check the flag, as
// disable_user_keeping does.
std::optional<UserRow> Store::user_by_id(std::int64_t id) {
    auto s = prepare((std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_user(s);
}

// A disabled account is not found here, unlike in user_by_id.
std::optional<UserRow> Store::user_by_email_key(std::string_view email_key) {
    auto s = prepare(
        (std::string("SELECT ") + kUserColumns + " FROM users WHERE email_key = ? AND disabled_at IS NULL").c_str());
    s.bind(1, email_key);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_user(s);
}

// The new hash and the end of the user's open sessions commit together, so no session opened under
// the old password outlives the change. The result is false when the id is unknown or the account
// is disabled.
bool Store::set_user_password(std::int64_t id, const std::string &password_hash, std::int64_t now) {
    Transaction transaction(*this);
    const bool changed = prepare("UPDATE users SET password_hash = ? WHERE id = ? AND disabled_at IS NULL")
                             .bind(1, std::string_view(password_hash))
                             .bind(2, id)
                             .run() > 0;
    // Runs whatever the first update matched. The ended_at condition keeps the recorded time of
    // sessions that ended earlier.
    prepare("UPDATE user_sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, id)
        .run();
    transaction.commit();
    return changed;
}

namespace {

// Opens no transaction of its own: the caller must hold one and commit it. This lets
// disable_user_keeping put its checks and both updates into a single transaction.
bool disable_in_transaction(Store &store, std::int64_t id, std::int64_t now) {
    // Disabling an account twice keeps the first time and yields false the second time.
    const bool changed = store.prepare("UPDATE users SET disabled_at = ? WHERE id = ? AND disabled_at IS NULL")
                             .bind(1, now)
                             .bind(2, id)
                             .run() > 0;
    store.prepare("UPDATE user_sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, id)
        .run();
    return changed;
}

}  // namespace

bool Store::disable_user(std::int64_t id, std::int64_t now) {
    Transaction transaction(*this);
    const bool changed = disable_in_transaction(*this, id, now);
    transaction.commit();
    return changed;
}

// Refuses to disable the last active user of kept_role. With users 1 and 2 active in that role,
// disabling 1 finds one other and succeeds; disabling 2 afterwards finds none and gives
// last_of_role. Both refusals return before the commit.
Store::DisableOutcome Store::disable_user_keeping(std::int64_t id, std::int64_t now, std::string_view kept_role) {
    Transaction transaction(*this);
    // Takes the write locks on the role's active rows before counting them
    // (SQLite's transaction already holds the database's). A second disable
    // waits here, then counts what the first one committed.
    prepare("UPDATE users SET role = role WHERE role = ? AND disabled_at IS NULL").bind(1, kept_role).run();
    // Leaving out id makes the count mean "who remains afterwards", whichever role that user has.
    // A query that yields no row counts as nobody left, which leads to refusal.
    const bool others_left = [&] {
        auto others = prepare("SELECT COUNT(*) FROM users WHERE role = ? AND disabled_at IS NULL AND id <> ?");
        others.bind(1, kept_role).bind(2, id);
        return others.step() && others.integer(0) > 0;
    }();
    const auto user = user_by_id(id);
    if (!user || user->disabled) return DisableOutcome::not_found;
    // A user of another role can be disabled even when nobody active holds kept_role.
    if (user->role == kept_role && !others_left) return DisableOutcome::last_of_role;
    disable_in_transaction(*this, id, now);
    transaction.commit();
    return DisableOutcome::disabled;
}

// Creation also counts as the first activity, so a new session passes the last_active test of
// user_session_by_token before it is ever touched.
std::int64_t Store::add_user_session(const Digest &token_hash, std::int64_t user_id, std::int64_t now) {
    auto s = prepare(
        "INSERT INTO user_sessions (token_hash, user_id, created_at, last_active) VALUES (?, ?, ?, ?) RETURNING id");
    s.bind(1, token_hash).bind(2, user_id).bind(3, now).bind(4, now);
    return returned_id(s);
}

// The bound is exclusive: with active_since 1000, a session last active at 1000 is refused and one
// at 1001 is found. The lookup does not renew the session; touch_user_session does that.
std::optional<UserSession> Store::user_session_by_token(const Digest &token_hash, std::int64_t active_since) {
    auto s = prepare(
        "SELECT s.id, u.id, u.email, u.name, u.role, s.last_active FROM user_sessions s"
        " JOIN users u ON u.id = s.user_id"
        " WHERE s.token_hash = ? AND s.ended_at IS NULL AND u.disabled_at IS NULL AND s.last_active > ?");
    s.bind(1, token_hash).bind(2, active_since);
    if (!s.step()) {
        return std::nullopt;
    }
    return UserSession{s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.integer(5), {}};
}

// An ended session stays as it was, and the caller is not told.
void Store::touch_user_session(std::int64_t id, std::int64_t now) {
    prepare("UPDATE user_sessions SET last_active = ? WHERE id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, id)
        .run();
}

// Ending a session again keeps its first end time.
void Store::end_user_session(std::int64_t id, std::int64_t now) {
    prepare("UPDATE user_sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL").bind(1, now).bind(2, id).run();
}

}  // namespace tarvik::backoffice
