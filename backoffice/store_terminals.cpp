// Sign-in and terminals: pairing codes, paired terminals, sessions and the
// counts of failed attempts.
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
namespace {
using rows::returned_id;
using rows::string_list;

}  // namespace

// Pairing codes and terminals

void Store::add_pairing_code(const Digest &code_hash, std::int64_t expires_at) {
    // Adding a hash that is already there makes the code fresh again: new expiry, not used, and no
    // store. A store must therefore be set with set_pairing_code_store() after this call, since an
    // earlier one would be wiped.
    auto s = prepare(
        "INSERT INTO pairing_codes (code_hash, expires_at, used_at) VALUES (?, ?, NULL)"
        " ON CONFLICT (code_hash) DO UPDATE SET expires_at = excluded.expires_at, used_at = NULL, store_id = NULL");
    s.bind(1, code_hash).bind(2, expires_at).run();
}

// The test and the marking are one UPDATE, so of two callers with the same code only one gets a
// row back. A code must expire later than now: with expires_at 100 it works at 99 and is refused
// at 100. On false, *store_id is left as it was.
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
    // The first step stopped on the returned row with the statement still open, so it is run on to
    // its end here. The store is read before this because a column can be read only while its row
    // is current.
    s.run();
    return true;
}

// A hash that is not in the table changes nothing and raises no error.
void Store::set_pairing_code_store(const Digest &code_hash, std::int64_t store_id) {
    prepare("UPDATE pairing_codes SET store_id = ? WHERE code_hash = ?").bind(1, store_id).bind(2, code_hash).run();
}

std::int64_t Store::add_terminal(const NewTerminal &terminal, std::int64_t now) {
    // The count and the insert belong in one transaction. SQLite begins it with BEGIN IMMEDIATE,
    // which takes the write lock before counting, so two terminals paired at once cannot both
    // arrive at the same number.
    Transaction transaction(*this);
    auto count = prepare("SELECT COUNT(*) FROM terminals");
    count.step();
    // Revoked terminals keep their rows and are counted too: with three rows, one of them revoked,
    // the next name is "Terminal 4".
    const std::string name = "Terminal " + std::to_string(count.integer(0) + 1);
    auto s = prepare(
        "INSERT INTO terminals (key_hash, name, finger_print, client, runtime, is_safe, created_at, store_id)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    s.bind(1, terminal.key_hash)
        .bind(2, std::string_view(name))
        .bind(3, std::string_view(terminal.finger_print))
        .bind(4, std::string_view(terminal.client))
        .bind(5, std::string_view(terminal.runtime))
        .bind(6, std::int64_t{terminal.is_safe ? 1 : 0})
        .bind(7, now);
    if (terminal.store_id) {
        s.bind(8, *terminal.store_id);
    } else {
        s.bind_null(8);
    }
    const std::int64_t id = returned_id(s);
    transaction.commit();
    return id;
}

// A revoked key finds nothing, whereas terminal_by_id() still returns a revoked terminal.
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

// Terminals and sessions change in one transaction, so no reader sees one without the other. The
// IS NULL tests keep the times of terminals already revoked and sessions already ended.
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
    // The abilities are copied into the session, and session_by_token() returns this copy, so a
    // later change to the staff row does not reach a session that is already open. last_active
    // starts out equal to created_at.
    auto s = prepare(
        "INSERT INTO sessions (token_hash, staff_id, terminal_id, abilities, ip_address, created_at,"
        " last_active, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    s.bind(1, token_hash)
        .bind(2, staff_id)
        .bind(3, terminal_id)
        .bind(4, std::string_view(Json(abilities).dump()))
        .bind(5, std::string_view(ip_address))
        .bind(6, now)
        .bind(7, now)
        .bind(8, expires_at);
    return returned_id(s);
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
    // Looking a session up does not mark it as active; touch_session() does that.
    return Session{s.integer(0), s.integer(1), s.integer(2), string_list(s.text(3)), s.integer(4)};
}

// Moves last_active but not expires_at, so activity does not prolong a session.
void Store::touch_session(std::int64_t id, const std::string &ip_address, std::int64_t now) {
    prepare("UPDATE sessions SET last_active = ?, ip_address = ? WHERE id = ?")
        .bind(1, now)
        .bind(2, std::string_view(ip_address))
        .bind(3, id)
        .run();
}

// A session that has already ended keeps its first end time, so calling this again does no harm.
void Store::end_session(std::int64_t id, std::int64_t now) {
    prepare("UPDATE sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL").bind(1, now).bind(2, id).run();
}

void Store::end_sessions_of_staff(std::int64_t staff_id, std::int64_t now) {
    prepare("UPDATE sessions SET ended_at = ? WHERE staff_id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, staff_id)
        .run();
}

// The staff_id in the condition means a member can end only their own sessions. An id of someone
// else, an ended session and an expired one all give false.
bool Store::end_session_of_staff(std::int64_t id, std::int64_t staff_id, std::int64_t now) {
    return prepare(
               "UPDATE sessions SET ended_at = ? WHERE id = ? AND staff_id = ? AND ended_at IS NULL AND expires_at > ?")
               .bind(1, now)
               .bind(2, id)
               .bind(3, staff_id)
               .bind(4, now)
               .run() == 1;
}

// Lists one row for each live session, not for each terminal, so two open sign-ins on one terminal
// appear twice. The most recently active comes first, and the id settles ties.
std::vector<DeviceRow> Store::devices_of_staff(std::int64_t staff_id, std::int64_t now) {
    std::vector<DeviceRow> list;
    auto s = prepare(
        "SELECT s.id, t.name, t.runtime, s.ip_address, s.last_active, st.name FROM sessions s"
        " JOIN terminals t ON t.id = s.terminal_id JOIN staff st ON st.id = s.staff_id"
        " WHERE s.staff_id = ? AND s.ended_at IS NULL AND s.expires_at > ? AND t.revoked_at IS NULL"
        " ORDER BY s.last_active DESC, s.id DESC");
    s.bind(1, staff_id).bind(2, now);
    while (s.step()) {
        // The staff name is column 5 but the third field of DeviceRow, so the columns are not read
        // in their order.
        list.push_back({s.integer(0), s.text(1), s.text(5), s.text(2), s.text(3), s.integer(4)});
    }
    return list;
}

// Terminals as the administration lists them

std::vector<TerminalRow> Store::terminals_listing() {
    // The last activity is the later of the newest session activity and the pairing time: created
    // at 100 with sessions last active at 80 and 150 gives 150. Without sessions the comparison is
    // with NULL, so the ELSE branch gives created_at. Sessions are grouped before the join, which
    // keeps one row per terminal, and ended ones count as well.
    std::vector<TerminalRow> list;
    auto s = prepare(
        "SELECT t.id, t.name, t.store_id, COALESCE(st.name, ''),"
        " CASE WHEN a.last_active > t.created_at THEN a.last_active ELSE t.created_at END,"
        " t.revoked_at FROM terminals t LEFT JOIN stores st ON st.id = t.store_id"
        " LEFT JOIN (SELECT terminal_id, MAX(last_active) AS last_active FROM sessions GROUP BY terminal_id) a"
        " ON a.terminal_id = t.id ORDER BY t.id");
    // A NULL integer would read as 0 in SQLite, so it is tested first to keep "no store" and "not
    // revoked" apart from real values.
    const auto optional_integer = [&s](int column) {
        return s.is_null(column) ? std::nullopt : std::optional<std::int64_t>(s.integer(column));
    };
    while (s.step()) {
        list.push_back({s.integer(0), s.text(1), optional_integer(2), s.text(3), s.integer(4), optional_integer(5)});
    }
    return list;
}

// Returns false for an unknown terminal and for one already revoked, whose first revocation time
// is kept.
bool Store::revoke_terminal(std::int64_t id, std::int64_t now) {
    if (prepare("UPDATE terminals SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL")
            .bind(1, now)
            .bind(2, id)
            .run() != 1) {
        return false;
    }
    // session_by_token() already refuses sessions of a revoked terminal; this also records when
    // they ended.
    prepare("UPDATE sessions SET ended_at = ? WHERE terminal_id = ? AND ended_at IS NULL")
        .bind(1, now)
        .bind(2, id)
        .run();
    return true;
}

// Failed attempts

namespace {
// Expects failures, lockouts, locked_until, window_start and held in this order, which the SELECT
// in failure_count() and the RETURNING list in add_failure() must both keep.
FailureCount read_count(const Statement &s) {
    return FailureCount{static_cast<int>(s.integer(0)), static_cast<int>(s.integer(1)), s.integer(2), s.integer(3),
                        s.integer(4) != 0};
}
}  // namespace

// An empty result means the key has no row, which differs from a row whose failures were reset to
// 0 by clear_failures().
std::optional<FailureCount> Store::failure_count(std::string_view key) {
    auto s = prepare("SELECT failures, lockouts, locked_until, window_start, held FROM failure_limits WHERE key = ?");
    s.bind(1, key);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_count(s);
}

FailureCount Store::add_failure(std::string_view key, std::int64_t now) {
    // One statement adds the failure, so that failures counted at once by
    // several processes all count.
    auto s = prepare(
        "INSERT INTO failure_limits (key, failures, lockouts, locked_until, window_start, held)"
        " VALUES (?1, 1, 0, 0, ?2, 0) ON CONFLICT (key) DO UPDATE SET failures = failure_limits.failures + 1"
        " RETURNING failures, lockouts, locked_until, window_start, held");
    // The time is used only when the row is new. A first failure at 100 stores failures 1 and
    // window_start 100; a second at 130 returns failures 2 with window_start still 100, and
    // lockouts, locked_until and held unchanged.
    s.bind(1, key).bind(2, now);
    if (!s.step()) {
        throw StoreError("the failure count returned no row");
    }
    FailureCount count = read_count(s);
    // The count is copied out first, then the statement is run on to its end, as in
    // consume_pairing_code().
    s.run();
    return count;
}

// Replaces all five values with the given ones, where add_failure() raises the stored count by
// one.
void Store::set_failure_count(std::string_view key, const FailureCount &count) {
    prepare(
        "INSERT INTO failure_limits (key, failures, lockouts, locked_until, window_start, held)"
        " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (key) DO UPDATE SET failures = excluded.failures,"
        " lockouts = excluded.lockouts, locked_until = excluded.locked_until, window_start = excluded.window_start,"
        " held = excluded.held")
        .bind(1, key)
        .bind(2, static_cast<std::int64_t>(count.failures))
        .bind(3, static_cast<std::int64_t>(count.lockouts))
        .bind(4, count.locked_until)
        .bind(5, count.window_start)
        .bind(6, std::int64_t{count.held ? 1 : 0})
        .run();
}

// Removes the whole row, lockouts and held included, so the next failure starts again at 1 with a
// new window_start.
void Store::clear_failure_count(std::string_view key) {
    prepare("DELETE FROM failure_limits WHERE key = ?").bind(1, key).run();
}

// Resets only the failures. Lockouts, locked_until, window_start and held stay, so the next
// failure counts 1 within the old window.
void Store::clear_failures(std::string_view key) {
    prepare("UPDATE failure_limits SET failures = 0 WHERE key = ?").bind(1, key).run();
}

void Store::clear_failure_counts(std::string_view prefix) {
    // Comparing the start of the key, rather than using LIKE, takes % and _ in the prefix
    // literally: "ab_" matches "ab_1" but not "abc1".
    prepare("DELETE FROM failure_limits WHERE substr(key, 1, length(?1)) = ?1").bind(1, prefix).run();
}

}  // namespace tarvik::backoffice
