// The shop's records: the database itself, branches, stores, staff,
// terminals and backups.
#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <set>

#include "admin_command.hpp"
#include "failure_limiter.hpp"
#include "routes/routes.hpp"
#include "sale_time.hpp"
#include "security.hpp"
#include "shop_views.hpp"

namespace tarvik::backoffice::admin {
namespace {

// Runs the commands that set up and maintain a shop's records, and holds the checks on names,
// currencies, tax rates, e-mail addresses and abilities that they use. Branch and store commands
// check the option text first, then open the database and look up the records referred to. Changes
// to records are made inside a Store::Transaction and committed before the result is printed;
// lifting a PIN lock and writing a backup go without one here. Failures leave as AdminError, with
// a message that names the option or ID at fault. Lists go through print_table or are dumped as
// JSON.
std::int64_t now() { return g_get_real_time() / G_USEC_PER_SEC; }

// Optional text options: given but empty counts as not given.
std::optional<std::string> given(const Invocation &invocation, const std::string &name) {
    auto value = invocation.option(name);
    return value && !value->empty() ? value : std::nullopt;
}

// Keeps an empty cell visible in a table, where it would otherwise look like a gap between
// columns.
std::string or_dash(const std::string &text) { return text.empty() ? "-" : text; }

// Asks for a PIN and returns only its hash, so the callers never hold the PIN itself.
std::string hashed_pin(AdminIo &io, const std::string &prompt) {
    std::string pin = read_pin(io, prompt);
    std::string hash = hash_pin(pin);
    // Wiped before the check below, so a failed hash does not leave the PIN in memory either.
    // sodium_memzero is used because a compiler may drop a plain memset on a string that is not
    // read again.
    sodium_memzero(pin.data(), pin.size());
    if (hash.empty()) {
        throw AdminError("cannot hash the PIN");
    }
    return hash;
}

// libsodium has to be initialised before its other functions are used. The commands that hash a
// PIN call this first, so a failure shows before anyone is asked to type.
void require_crypto() {
    if (!init_crypto()) {
        throw AdminError("cannot initialise the crypto library");
    }
}

}  // namespace

// Measures all cells, then prints them padded to the widest in their column. A row may be shorter
// than the header but must not be longer, since there is one width per header cell.
void print_table(std::ostream &out, const std::vector<std::string> &header,
                 const std::vector<std::vector<std::string>> &rows) {
    // The header joins the rows so that it is measured and padded like them.
    std::vector<std::vector<std::string>> all{header};
    all.insert(all.end(), rows.begin(), rows.end());
    std::vector<glong> widths(header.size(), 0);
    for (const auto &row : all) {
        for (size_t i = 0; i < row.size(); ++i) {
            // Counts characters, not bytes: "₦" takes three bytes in UTF-8 but one place in the
            // column.
            widths[i] = std::max(widths[i], g_utf8_strlen(row[i].c_str(), -1));
        }
    }
    for (const auto &row : all) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding, which avoids blanks at the end of the line.
            if (i + 1 < row.size()) {
                // Two blanks separate the columns: in a column 8 wide, a cell of 3 characters is
                // followed by 8 - 3 + 2 = 7.
                line += std::string(static_cast<size_t>(widths[i] - g_utf8_strlen(row[i].c_str(), -1) + 2), ' ');
            }
        }
        out << line << "\n";
    }
}

// Creates a database holding one business. For a file, an existing path is refused up front; on
// PostgreSQL the database must already be there, so the test is whether it holds a business.
int run_init(const Invocation &invocation, AdminIo &io) {
    const std::string &path = invocation.db_path;
    const std::string &name = invocation.required("--business");
    const bool server = names_postgresql(path);
    if (!server) {
        // An in-memory database would be gone when the command ends, so it is refused along with
        // files that exist.
        if (path == ":memory:" || g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            throw AdminError("--db: " + path + " already exists; init only creates a new database");
        }
        g_autofree char *dir = g_path_get_dirname(path.c_str());
        // Makes missing parent directories, open to their owner only. Directories that already
        // exist count as success and keep their mode.
        if (g_mkdir_with_parents(dir, 0700) != 0) {
            throw AdminError("--db: cannot create the directory " + std::string(dir));
        }
    }
    // On PostgreSQL the database is made by its administrator (createdb);
    // init gives it the schema and the shop, once.
    Store store(path);
    // The check for a business and the adding of one share this transaction.
    Store::Transaction transaction(store);
    if (server && store.has_business()) {
        throw AdminError("--db: a shop already exists in that database; init only sets up a new one");
    }
    store.add_business({{"name", name}});
    transaction.commit();
    io.out << "Created " << database_display_name(path) << " for " << name << "\n";
    return 0;
}

// Prints nothing but the new ID, which can be passed straight on to stores add as --branch.
int run_branches_add(const Invocation &invocation, AdminIo &io) {
    const std::string &name = invocation.required("--name");
    if (!record_name_valid(name)) {
        throw AdminError("--name must not be empty");
    }
    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    // An address left out and one given empty are both stored as empty text.
    const std::int64_t id = store->add_branch(name, given(invocation, "--address").value_or(""));
    transaction.commit();
    io.out << id << "\n";
    return 0;
}

int run_branches_list(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    auto store = open_existing(invocation.db_path);
    // The JSON form returns early and keeps the fields as branch_json gives them; the dashes for
    // empty text belong to the table only.
    if (format == "json") {
        Json list = Json::array();
        for (const BranchRow &branch : store->branches()) {
            list.push_back(branch_json(branch));
        }
        io.out << list.dump(2) << "\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows;
    for (const BranchRow &branch : store->branches()) {
        rows.push_back(
            {std::to_string(branch.id), branch.name, or_dash(branch.address), std::to_string(branch.stores)});
    }
    print_table(io.out, {"ID", "NAME", "ADDRESS", "STORES"}, rows);
    return 0;
}

// Gathers only the options that were given into a BranchChange, so a field without its option
// stays unset there. Relies on the ID being present as the first positional.
int run_branches_edit(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    BranchChange change;
    change.name = invocation.option("--name");
    if (change.name && !record_name_valid(*change.name)) {
        throw AdminError("--name must not be empty");
    }
    // Read with option and not given, so an empty --address arrives as empty text and is told
    // apart from no --address.
    change.address = invocation.option("--address");
    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    // Looked up here so that a wrong ID gives a message of its own instead of a change that
    // touches no row.
    if (!store->has_branch(id)) {
        throw AdminError("ID: no branch " + std::to_string(id) + " (see branches list)");
    }
    store->change_branch(id, change);
    transaction.commit();
    io.out << id << "\n";
    return 0;
}

namespace {

// Empty text counts as no currency, so in stores edit an empty --currency is the same as leaving
// it out.
std::optional<std::string> checked_currency(const Invocation &invocation) {
    auto currency = given(invocation, "--currency");
    if (currency && !currency_valid(*currency)) {
        throw AdminError("--currency wants a symbol of at most 8 characters, such as ₦ or EUR");
    }
    return currency;
}

// Unlike the currency, an empty --tax-rate is an error: tax_rate_of refuses empty text.
std::optional<double> checked_tax_rate(const Invocation &invocation) {
    const auto rate = invocation.option("--tax-rate");
    if (!rate) {
        return std::nullopt;
    }
    const auto value = tax_rate_of(*rate);
    if (!value) {
        throw AdminError("--tax-rate wants a fraction from 0 up to 1 (0.075 for 7.5%), got \"" + *rate + "\"");
    }
    return value;
}

// A small whole number from a layout's field, or nothing.
std::optional<int> small_number(const std::string &text) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "5x" fails because parsing stops before its end. "-1"
    // parses but falls to the range check, and the upper limit is the 12 digits an EAN-13 code has
    // before its check digit.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > 12) {
        return std::nullopt;
    }
    return value;
}

// The layouts given, checked: none given, null for "default", else the list.
std::optional<Json> label_layouts(const std::vector<std::string> &given) {
    if (given.empty()) {
        return std::nullopt;
    }
    // Means the default only when it stands alone. Next to other layouts it goes through the loop
    // and is refused for not having four fields.
    if (given.size() == 1 && given.front() == "default") {
        return Json();
    }
    Json list = Json::array();
    std::set<std::string> prefixes;
    for (const std::string &text : given) {
        const std::string problem =
            "--label-layout wants PREFIX:ITEM_DIGITS:price|weight:DECIMALS (such as "
            "23:5:weight:3), got \"" +
            text + "\"";
        // Split without a limit, so a colon too many gives a fifth field and fails the count below
        // instead of hiding in the last one.
        gchar **parts = g_strsplit(text.c_str(), ":", -1);
        // The fields are copied into strings before the GLib array is freed, so the throws further
        // down have nothing to release.
        const std::vector<std::string> fields(parts, parts + g_strv_length(parts));
        g_strfreev(parts);
        if (fields.size() != 4) {
            throw AdminError(problem);
        }
        const std::string &prefix = fields[0];
        // Two or three digits, starting with 02 or with 2: "23", "235" and "021" pass, "03" and
        // "2" do not.
        const bool prefix_valid =
            (prefix.size() == 2 || prefix.size() == 3) &&
            std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            (prefix.compare(0, 2, "02") == 0 || prefix[0] == '2');
        if (!prefix_valid) {
            throw AdminError("--label-layout: the prefix must be 02 or 20 to 29 (a third digit may follow), got \"" +
                             prefix + "\"");
        }
        const auto item_digits = small_number(fields[1]);
        const auto decimals = small_number(fields[3]);
        if (!item_digits || !decimals || (fields[2] != "price" && fields[2] != "weight")) {
            throw AdminError(problem);
        }
        // EAN-13: the prefix, the item, the value, the check digit.
        const int value_digits = 12 - static_cast<int>(prefix.size()) - *item_digits;
        if (*item_digits < 1 || value_digits < 1 || *decimals > value_digits) {
            throw AdminError("--label-layout " + text + ": " + std::to_string(prefix.size()) + " prefix digits and " +
                             fields[1] + " item digits leave " + std::to_string(std::max(value_digits, 0)) +
                             " for the value, which must hold at least one digit and the decimals");
        }
        // insert reports whether the prefix was new. Only equal prefixes clash: 23 and 235 can
        // stand in the same list.
        if (!prefixes.insert(prefix).second) {
            throw AdminError("--label-layout: prefix " + prefix + " given twice");
        }
        list.push_back(
            {{"prefix", prefix}, {"item_digits", *item_digits}, {"kind", fields[2]}, {"decimals", *decimals}});
    }
    return list;
}

// Gives nothing both for "default" and for no option at all. A caller that must tell the two apart
// has to look at the option itself, as stores edit does.
std::optional<std::string> layouts_text(const Invocation &invocation) {
    const auto layouts = label_layouts(invocation.all("--label-layout"));
    return layouts && !layouts->is_null() ? std::optional<std::string>(layouts->dump()) : std::nullopt;
}

}  // namespace

// Validity comes first because g_utf8_strlen needs valid UTF-8. The limit is in characters, so
// eight "₦" pass although they take 24 bytes.
bool currency_valid(const std::string &currency) {
    return g_utf8_validate(currency.c_str(), static_cast<gssize>(currency.size()), nullptr) &&
           g_utf8_strlen(currency.c_str(), -1) <= 8;
}

// 1 itself is refused, so a percentage typed as 7.5 is caught instead of being taken for 750%. NaN
// and infinity fail as well.
bool tax_rate_valid(double rate) { return std::isfinite(rate) && rate >= 0 && rate < 1; }

// from_chars ignores the locale, so the decimal sign is a point everywhere. "0.075" passes; "7.5%"
// and "0,075" stop before the end of the text and give nothing. It also reads "nan" and "inf",
// which is why the result still goes through tax_rate_valid.
std::optional<double> tax_rate_of(const std::string &text) {
    double value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !tax_rate_valid(value)) {
        return std::nullopt;
    }
    return value;
}

// One character that is not blank is enough. The name is only tested, not trimmed.
bool record_name_valid(const std::string &name) { return name.find_first_not_of(" \t\r\n") != std::string::npos; }

// A check of shape only: text on both sides of the first @ and no blanks, so "a@b" passes.
bool email_valid(const std::string &email) {
    const auto at = email.find('@');
    return at != std::string::npos && at != 0 && at + 1 < email.size() &&
           email.find_first_of(" \t\r\n") == std::string::npos;
}

// Neither a comma nor a blank is allowed, which is what lets ability_list split on commas and trim
// blanks without cutting a name apart. The g_ascii test does not depend on the locale.
bool ability_name_valid(const std::string &name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return g_ascii_isalnum(c) || c == ':' || c == '-' || c == '_' || c == '*';
    });
}

// Collects the options given into a ShopStoreChange, then checks the store and any new branch
// inside the transaction that makes the change.
int run_stores_edit(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    ShopStoreChange change;
    change.name = invocation.option("--name");
    if (change.name && !record_name_valid(*change.name)) {
        throw AdminError("--name must not be empty");
    }
    if (const auto branch = invocation.option("--branch")) {
        change.branch_id = record_id(*branch, "--branch");
    }
    // As with branches, an empty address or phone is passed on as empty text, not treated as left
    // out.
    change.address = invocation.option("--address");
    change.phone = invocation.option("--phone");
    change.currency = checked_currency(invocation);
    change.tax_rate = checked_tax_rate(invocation);
    // layouts_text cannot say whether the option was given, so without this test an edit of the
    // name alone would also assign label_layouts.
    if (!invocation.all("--label-layout").empty()) {
        change.label_layouts = layouts_text(invocation);
    }
    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    if (!store->has_store(id)) {
        throw AdminError("ID: no store " + std::to_string(id) + " (see stores list)");
    }
    // Checked only when the branch is being changed.
    if (change.branch_id && !store->has_branch(*change.branch_id)) {
        throw AdminError("--branch: no branch " + std::to_string(*change.branch_id) + " (see branches list)");
    }
    store->change_store(id, change);
    transaction.commit();
    io.out << id << "\n";
    return 0;
}

// Checks the text of all options before the database is opened; whether the branch exists can only
// be asked afterwards.
int run_stores_add(const Invocation &invocation, AdminIo &io) {
    NewShopStore record;
    record.branch_id = record_id(invocation.required("--branch"), "--branch");
    record.name = invocation.required("--name");
    if (!record_name_valid(record.name)) {
        throw AdminError("--name must not be empty");
    }
    record.address = given(invocation, "--address").value_or("");
    // Stays empty when no phone is given, while the address falls back to empty text.
    record.phone = given(invocation, "--phone");
    record.currency = checked_currency(invocation);
    record.tax_rate = checked_tax_rate(invocation);
    // No --label-layout and "default" come to the same here: the new record has no layouts of its
    // own.
    record.label_layouts = layouts_text(invocation);
    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    if (!store->has_branch(record.branch_id)) {
        throw AdminError("--branch: no branch " + std::to_string(record.branch_id) + " (see branches list)");
    }
    const std::int64_t id = store->add_store(record);
    transaction.commit();
    io.out << id << "\n";
    return 0;
}

// Builds either the JSON records or the table rows in one loop; the other list stays empty.
int run_stores_list(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    auto store = open_existing(invocation.db_path);
    std::vector<std::vector<std::string>> rows;
    Json list = Json::array();
    for (const StoreRow &shop : store->stores()) {
        if (format == "json") {
            Json record = store_json(shop);
            // As the terminals receive them; null for the defaults.
            const Json layouts = shop.label_layouts ? Json::parse(*shop.label_layouts, nullptr, false) : Json();
            record["label_layouts"] = layouts.is_array() ? layouts : Json();
            list.push_back(std::move(record));
            continue;
        }
        // The label layouts as stores add/edit take them; "default" without.
        std::string layouts;
        // No stored layouts, or text that is not an array, leaves the loop nothing to do, and the
        // cell then reads "default".
        const Json parsed = shop.label_layouts ? Json::parse(*shop.label_layouts, nullptr, false) : Json::array();
        for (const Json &layout : parsed.is_array() ? parsed : Json::array()) {
            // Joins the fields back into the form the option takes, such as "23:5:weight:3", with
            // a blank between layouts.
            layouts += (layouts.empty() ? "" : " ") + layout.value("prefix", "") + ":" +
                       std::to_string(layout.value("item_digits", 0)) + ":" + layout.value("kind", "") + ":" +
                       std::to_string(layout.value("decimals", 0));
        }
        // The tax rate is written through Json because that gives the short form 0.075, where
        // std::to_string would give 0.075000.
        rows.push_back({std::to_string(shop.id), std::to_string(shop.branch_id), shop.name, or_dash(shop.address),
                        or_dash(shop.phone.value_or("")), or_dash(shop.currency.value_or("")),
                        shop.tax_rate ? Json(*shop.tax_rate).dump() : "-", layouts.empty() ? "default" : layouts});
    }
    if (format == "json") {
        io.out << list.dump(2) << "\n";
        return 0;
    }
    print_table(io.out, {"ID", "BRANCH", "NAME", "ADDRESS", "PHONE", "CURRENCY", "TAX RATE", "LABELS"}, rows);
    return 0;
}

// Checks the options, store and e-mail address, asks for the PIN, and only then opens the
// transaction, so none is held open while someone types.
int run_staff_add(const Invocation &invocation, AdminIo &io) {
    require_crypto();
    StaffMember member;
    member.store_id = record_id(invocation.required("--store"), "--store");
    member.name = invocation.required("--name");
    member.role = invocation.required("--role");
    member.email = invocation.required("--email");
    if (!email_valid(member.email)) {
        throw AdminError("--email wants an e-mail address, got \"" + member.email + "\"");
    }
    // --abilities replaces these defaults; it does not add to them.
    member.abilities = default_abilities();
    if (const auto abilities = invocation.option("--abilities")) {
        member.abilities = ability_list(*abilities, "--abilities");
    }
    auto store = open_existing(invocation.db_path);
    // Checked before the PIN is asked for, so a typo costs no typing.
    if (!store->has_store(member.store_id)) {
        throw AdminError("--store: no store " + std::to_string(member.store_id) + " (see stores list)");
    }
    if (store->has_staff_email(member.email)) {
        throw AdminError("--email: a staff member with " + member.email + " already exists");
    }
    member.pin_hash = hashed_pin(io, "PIN for " + member.name + " (4 digits): ");
    Store::Transaction transaction(*store);
    // Asked a second time because someone else may have added the same address while the PIN was
    // being typed.
    if (store->has_staff_email(member.email)) {
        throw AdminError("--email: a staff member with " + member.email + " already exists");
    }
    const auto business = store->business();
    // Without a business record the member gets client ID 0.
    member.client_id = business ? business->id : 0;
    const std::int64_t id = store->add_staff(member);
    transaction.commit();
    io.out << id << "\n";
    return 0;
}

// Looks the member up first, both to refuse a wrong ID before the prompt and to show whose PIN is
// being set.
int run_staff_pin(const Invocation &invocation, AdminIo &io) {
    require_crypto();
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    const auto member = store->staff_by_id(id);
    if (!member) {
        throw AdminError("ID: no staff member " + std::to_string(id) + " (see staff list)");
    }
    const std::string hash = hashed_pin(io, "New PIN for " + member->name + " (4 digits): ");
    Store::Transaction transaction(*store);
    // The member was found before the prompt but may be gone by now, so the result of the update
    // is checked too.
    if (!store->set_staff_pin(id, hash)) {
        throw AdminError("ID: no staff member " + std::to_string(id));
    }
    transaction.commit();
    io.out << "PIN changed for " << member->name << "\n";
    return 0;
}

// Needs no separate lookup: disable_staff returning false is taken as an unknown ID. The time
// passed is in whole seconds.
int run_staff_disable(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    if (!store->disable_staff(id, now())) {
        throw AdminError("ID: no staff member " + std::to_string(id) + " (see staff list)");
    }
    transaction.commit();
    io.out << "Staff member " << id << " can no longer sign in\n";
    return 0;
}

// Lifts the block on PIN attempts and leaves the PIN as it is.
int run_staff_unlock(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    if (!store->staff_by_id(id)) {
        throw AdminError("ID: no staff member " + std::to_string(id) + " (see staff list)");
    }
    // The entry is found by prefix and key together, so both have to match those under which the
    // failures were counted.
    FailureLimiter(*store, kPinLimiterPrefix, {}).lift(staff_pin_key(id));
    io.out << "Staff member " << id << " can try their PIN again\n";
    return 0;
}

// A member tied to no store shows a dash, and the status column tells disabled members from active
// ones.
int run_staff_list(const Invocation &invocation, AdminIo &io) {
    auto store = open_existing(invocation.db_path);
    std::vector<std::vector<std::string>> rows;
    for (const StaffRow &member : store->staff_list(true)) {
        rows.push_back({std::to_string(member.id), member.name, member.role, member.email,
                        member.store_id ? std::to_string(*member.store_id) : "-",
                        member.disabled ? "disabled" : "active"});
    }
    print_table(io.out, {"ID", "NAME", "ROLE", "EMAIL", "STORE", "STATUS"}, rows);
    return 0;
}

// Splits on commas, trims blanks and drops repeats, keeping the order of first mention. The result
// has at least one name, because empty text counts as one empty name and is refused.
std::vector<std::string> ability_list(const std::string &text, const std::string &what) {
    std::vector<std::string> names;
    size_t start = 0;
    // Runs once more when start equals the size, so a comma at the end gives an empty name and an
    // error instead of being ignored.
    while (start <= text.size()) {
        // Without a further comma, find returns npos and min brings it down to the size. For
        // "pos:access, pos:refunds" the ends are 10 and 23, and the next start of 24 stops the
        // loop.
        const size_t end = std::min(text.find(',', start), text.size());
        std::string name = text.substr(start, end - start);
        // For a name of blanks only, npos makes this erase everything. In the next line npos + 1
        // wraps to 0, which leaves the empty string as it is.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!ability_name_valid(name)) {
            throw AdminError(what + " wants ability names separated by commas (e.g. pos:access,pos:refunds), got \"" +
                             text + "\"");
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

// With --set replaces the whole list of abilities; without it only shows the current one.
int run_staff_abilities(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    const auto set = invocation.option("--set");
    if (set) {
        const std::vector<std::string> abilities = ability_list(*set, "--set");
        Store::Transaction transaction(*store);
        if (!store->set_staff_abilities(id, abilities)) {
            throw AdminError("ID: no staff member " + std::to_string(id) + " (see staff list)");
        }
        transaction.commit();
    }
    // Read after the commit, so the line printed is what was stored. Without --set this is also
    // the only check of the ID.
    const auto member = store->staff_by_id(id);
    if (!member) {
        throw AdminError("ID: no staff member " + std::to_string(id) + " (see staff list)");
    }
    std::string listed;
    for (const std::string &name : member->abilities) {
        listed += (listed.empty() ? "" : ",") + name;
    }
    // Sessions keep what they were granted at sign-in: the change counts from the next one.
    io.out << member->name << ": " << listed << (set ? " (from the next sign-in)" : "") << "\n";
    return 0;
}

// Revoked terminals have a time in the last column; a dash there means the terminal was not
// revoked.
int run_terminals_list(const Invocation &invocation, AdminIo &io) {
    auto store = open_existing(invocation.db_path);
    std::vector<std::vector<std::string>> rows;
    for (const TerminalRow &terminal : store->terminals_listing()) {
        rows.push_back({std::to_string(terminal.id), terminal.name, or_dash(terminal.store),
                        local_iso_time(terminal.last_seen),
                        terminal.revoked_at ? local_iso_time(*terminal.revoked_at) : "-"});
    }
    print_table(io.out, {"ID", "NAME", "STORE", "LAST SEEN", "REVOKED"}, rows);
    return 0;
}

// A false result covers any terminal the store would not revoke, so the message speaks of one "in
// use" and not just of an unknown ID.
int run_terminals_revoke(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    if (!store->revoke_terminal(id, now())) {
        throw AdminError("ID: no terminal " + std::to_string(id) + " in use (see terminals list)");
    }
    transaction.commit();
    io.out << "Terminal " << id << " revoked; it has to be paired again\n";
    return 0;
}

// The message comes after backup_to returns, so a backup that throws is not reported as written.
int run_backup(const Invocation &invocation, AdminIo &io) {
    const std::string &target = invocation.required("--to");
    auto store = open_existing(invocation.db_path);
    store->backup_to(target);
    io.out << "Backup written to " << target << "\n";
    return 0;
}

}  // namespace tarvik::backoffice::admin
