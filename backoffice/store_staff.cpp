// Staff members: adding them, their PINs, listing and disabling them.
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
using rows::returned_id;
using rows::string_list;

// The abilities are stored as the text of a JSON array, which read_staff() turns back into a list.
std::int64_t Store::add_staff(const StaffMember &member) {
    auto s = prepare(
        "INSERT INTO staff (name, role, email, client_id, pin_hash, abilities, store_id) VALUES (?, ?, ?, ?, ?, ?, ?)"
        " RETURNING id");
    s.bind(1, std::string_view(member.name))
        .bind(2, std::string_view(member.role))
        .bind(3, std::string_view(member.email))
        .bind(4, member.client_id)
        .bind(5, std::string_view(member.pin_hash))
        .bind(6, std::string_view(Json(member.abilities).dump()));
    // In StaffMember a store_id of 0 stands for no store, and it is stored as NULL. SQLite reads a
    // NULL integer as 0, so read_staff() gets the same 0 back.
    if (member.store_id != 0) {
        s.bind(7, member.store_id);
    } else {
        s.bind_null(7);
    }
    return returned_id(s);
}

// The flag is bound as 1 or 0 into the WHERE clause: 1 makes the first test true for every row,
// while 0 leaves only rows without a disabled_at. Unlike read_staff(), a NULL store_id becomes an
// empty optional here.
std::vector<StaffRow> Store::staff_list(bool include_disabled) {
    std::vector<StaffRow> list;
    auto s = prepare(
        "SELECT id, name, role, email, client_id, store_id, disabled_at FROM staff"
        " WHERE ?1 <> 0 OR disabled_at IS NULL ORDER BY id");
    s.bind(1, std::int64_t{include_disabled ? 1 : 0});
    while (s.step()) {
        list.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4),
                        s.is_null(5) ? std::nullopt : std::optional<std::int64_t>(s.integer(5)), !s.is_null(6)});
    }
    return list;
}

namespace {
// Reads columns by position, so both queries that use it must select the same eight columns in the
// same order.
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

// Finds enabled members only. Both sides go through lower(), which in SQLite folds ASCII letters
// alone by default.
std::optional<StaffMember> Store::staff_by_email(std::string_view email) {
    auto s = prepare(
        "SELECT id, name, role, email, client_id, pin_hash, abilities, store_id FROM staff"
        " WHERE lower(email) = lower(?) AND disabled_at IS NULL");
    s.bind(1, email);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_staff(s);
}

// Disabled members are returned too, and disable_staff() relies on this to succeed when called
// twice.
std::optional<StaffMember> Store::staff_by_id(std::int64_t id) {
    auto s = prepare("SELECT id, name, role, email, client_id, pin_hash, abilities, store_id FROM staff WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return read_staff(s);
}

// Counts disabled members as well, so it can return true for an address that staff_by_email() does
// not find.
bool Store::has_staff_email(std::string_view email) {
    auto s = prepare("SELECT 1 FROM staff WHERE lower(email) = lower(?)");
    s.bind(1, email);
    return s.step();
}

// Returns false when no member has this id.
bool Store::set_staff_pin(std::int64_t id, const std::string &pin_hash) {
    return prepare("UPDATE staff SET pin_hash = ? WHERE id = ?")
               .bind(1, std::string_view(pin_hash))
               .bind(2, id)
               .run() == 1;
}

bool Store::disable_staff(std::int64_t id, std::int64_t now) {
    if (!staff_by_id(id)) {
        return false;
    }
    // COALESCE keeps the first time: a member disabled at 100 and again at 200 stays at 100.
    prepare("UPDATE staff SET disabled_at = COALESCE(disabled_at, ?) WHERE id = ?").bind(1, now).bind(2, id).run();
    // session_by_token() does not look at staff.disabled_at, so ending the sessions is what makes
    // the member's open sign-ins stop working.
    end_sessions_of_staff(id, now);
    return true;
}

}  // namespace tarvik::backoffice
