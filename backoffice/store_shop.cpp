// The shop's own records: the business, its branches and stores, and staff.
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
using rows::string_list;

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
    auto s = prepare(
        "INSERT INTO stores (branch_id, name, address, phone, currency, tax_rate, label_layouts)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, store.branch_id)
        .bind(2, std::string_view(store.name))
        .bind(3, std::string_view(store.address))
        .bind(4, store.phone)
        .bind(5, store.currency);
    if (store.tax_rate) {
        s.bind(6, *store.tax_rate);
    }
    s.bind(7, store.label_layouts);
    s.run();
    return sqlite3_last_insert_rowid(db_.get());
}

void Store::change_store(std::int64_t id, const ShopStoreChange &change) {
    const auto set_text = [this, id](const char *sql, const std::optional<std::string> &value) {
        prepare(sql).bind(1, value).bind(2, id).run();
    };
    if (change.name) {
        set_text("UPDATE stores SET name = ? WHERE id = ?", change.name);
    }
    if (change.address) {
        set_text("UPDATE stores SET address = ? WHERE id = ?", change.address);
    }
    if (change.phone) {
        set_text("UPDATE stores SET phone = ? WHERE id = ?", change.phone);
    }
    if (change.currency) {
        set_text("UPDATE stores SET currency = ? WHERE id = ?", change.currency);
    }
    if (change.tax_rate) {
        prepare("UPDATE stores SET tax_rate = ? WHERE id = ?").bind(1, *change.tax_rate).bind(2, id).run();
    }
    if (change.label_layouts) {
        set_text("UPDATE stores SET label_layouts = ? WHERE id = ?", *change.label_layouts);
    }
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
    auto s = prepare(
        "SELECT id, branch_id, name, address, phone, currency, tax_rate, label_layouts FROM stores ORDER BY id");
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
        if (auto layouts = s.optional_text(7)) {
            // Written by stores add/edit from checked layouts.
            if (Json parsed = Json::parse(*layouts, nullptr, false); parsed.is_array()) {
                record["label_layouts"] = std::move(parsed);
            }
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

}  // namespace tarvik::backoffice
