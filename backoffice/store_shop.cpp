// The shop's own records: the business, its branches and stores.
#include "store.hpp"
#include "store_rows.hpp"

namespace tarvik::backoffice {
using rows::returned_id;

// The literal 1 is selected because only the existence of a row matters: step() returns true when
// the query yields one and false on an empty table.
bool Store::has_business() {
    auto s = prepare("SELECT 1 FROM business LIMIT 1");
    return s.step();
}

// Nothing here stops a second row from being added. business() reads the row with the lowest id,
// so a later record would be stored but not returned by it.
std::int64_t Store::add_business(const Json &record) {
    auto s = prepare("INSERT INTO business (record) VALUES (?) RETURNING id");
    // The dumped text is a temporary that lives until the end of this statement. The SQLite cursor
    // binds text with SQLITE_TRANSIENT, so SQLite keeps its own copy for the insert that runs
    // afterwards.
    s.bind(1, std::string_view(record.dump()));
    return returned_id(s);
}

std::optional<BusinessRow> Store::business() {
    auto s = prepare("SELECT id, record FROM business ORDER BY id LIMIT 1");
    if (!s.step()) {
        return std::nullopt;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw. The check below turns that, and valid JSON of another kind such as [1], into an empty
    // object, so callers can look up keys without testing the type first.
    Json record = Json::parse(s.text(1), nullptr, false);
    if (!record.is_object()) {
        record = Json::object();
    }
    return BusinessRow{s.integer(0), std::move(record)};
}

std::int64_t Store::add_branch(const std::string &name, const std::string &address) {
    auto s = prepare("INSERT INTO branches (name, address) VALUES (?, ?) RETURNING id");
    s.bind(1, std::string_view(name)).bind(2, std::string_view(address));
    return returned_id(s);
}

// Names only three columns, so phone, currency, tax rate and label layouts take whatever the table
// gives by default. The overload below sets them all.
std::int64_t Store::add_store(std::int64_t branch_id, const std::string &name, const std::string &address) {
    auto s = prepare("INSERT INTO stores (branch_id, name, address) VALUES (?, ?, ?) RETURNING id");
    s.bind(1, branch_id).bind(2, std::string_view(name)).bind(3, std::string_view(address));
    return returned_id(s);
}

std::int64_t Store::add_store(const NewShopStore &store) {
    auto s = prepare(
        "INSERT INTO stores (branch_id, name, address, phone, currency, tax_rate, label_layouts)"
        " VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id");
    s.bind(1, store.branch_id)
        .bind(2, std::string_view(store.name))
        .bind(3, std::string_view(store.address))
        .bind(4, store.phone)
        .bind(5, store.currency);
    // A missing rate is stored as NULL, which keeps it apart from a rate of 0. stores() makes the
    // same distinction when it reads the column back.
    if (store.tax_rate) {
        s.bind(6, *store.tax_rate);
    } else {
        s.bind_null(6);
    }
    s.bind(7, store.label_layouts);
    return returned_id(s);
}

// Each field that is present runs its own UPDATE, and an absent one leaves its column alone. An
// unknown id matches no row and is not reported; has_store() answers that question.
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
    // The outer optional only tells whether to write the column; what it holds is what gets bound.
    if (change.label_layouts) {
        set_text("UPDATE stores SET label_layouts = ? WHERE id = ?", *change.label_layouts);
    }
    if (change.branch_id) {
        prepare("UPDATE stores SET branch_id = ? WHERE id = ?").bind(1, *change.branch_id).bind(2, id).run();
    }
}

// Works as change_store() does: absent fields keep their values, and an unknown id changes nothing
// without an error.
void Store::change_branch(std::int64_t id, const BranchChange &change) {
    if (change.name) {
        prepare("UPDATE branches SET name = ? WHERE id = ?").bind(1, std::string_view(*change.name)).bind(2, id).run();
    }
    if (change.address) {
        prepare("UPDATE branches SET address = ? WHERE id = ?")
            .bind(1, std::string_view(*change.address))
            .bind(2, id)
            .run();
    }
}

// The count comes from a subquery for each branch rather than a join, so a branch without stores
// is still listed, with a count of 0.
std::vector<BranchRow> Store::branches() {
    std::vector<BranchRow> list;
    auto s = prepare(
        "SELECT b.id, b.name, b.address, (SELECT COUNT(*) FROM stores s WHERE s.branch_id = b.id)"
        " FROM branches b ORDER BY b.id");
    while (s.step()) {
        list.push_back({s.integer(0), s.text(1), s.text(2), s.integer(3)});
    }
    return list;
}

std::vector<StoreRow> Store::stores() {
    std::vector<StoreRow> list;
    auto s = prepare(
        "SELECT id, branch_id, name, address, phone, currency, tax_rate, label_layouts FROM stores ORDER BY id");
    while (s.step()) {
        // The fields are filled by position, so the order of the SELECT and of StoreRow must stay
        // in step. The empty braces hold the place of tax_rate, which is set below only when
        // column 6 is not NULL; SQLite would read a NULL as 0.0.
        StoreRow row{s.integer(0),       s.integer(1),       s.text(2), s.text(3),
                     s.optional_text(4), s.optional_text(5), {},        s.optional_text(7)};
        if (!s.is_null(6)) {
            row.tax_rate = s.real(6);
        }
        list.push_back(std::move(row));
    }
    return list;
}

bool Store::has_branch(std::int64_t id) {
    auto s = prepare("SELECT 1 FROM branches WHERE id = ?");
    s.bind(1, id);
    return s.step();
}

bool Store::has_store(std::int64_t id) {
    auto s = prepare("SELECT 1 FROM stores WHERE id = ?");
    s.bind(1, id);
    return s.step();
}

}  // namespace tarvik::backoffice
