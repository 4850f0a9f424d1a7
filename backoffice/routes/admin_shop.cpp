// The owner page's shop: the dashboard, stores, staff, terminals, sales,
// the day's report, shifts, the receipts check and the backup. Each route
// reads its input and calls what the command line calls; the slow reads
// (the dashboard, the sales file, verify, the backup) run on a worker with
// a connection of their own.
#include <glib.h>
#include <glib/gstdio.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>

#include "admin_command.hpp"
#include "failure_limiter.hpp"
#include "money.hpp"
#include "pairing_qr.hpp"
#include "routes/admin_routes.hpp"
#include "sale_time.hpp"
#include "security.hpp"
#include "shop_views.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace {

using admin::AdminError;
using admin::branch_json;
using admin::store_json;

// Counted in bytes by text_of. kMaxName also bounds the phone, the e-mail address and the role.
constexpr std::size_t kMaxName = 200;
constexpr std::size_t kMaxText = 500;

Reply bad(const std::string &message) { return Reply::error(http::kBadRequest, message); }
Reply not_found(const std::string &what) { return Reply::error(http::kNotFound, what + " not found."); }
Reply no_content() {
    Reply reply;
    reply.status = http::kNoContent;
    return reply;
}

// A record id from the path.
std::optional<std::int64_t> path_id(const Request &request) { return whole_number<std::int64_t>(request.path_tail, 1); }

// An id from the query: nothing when absent; the refusal when it is not one.
std::variant<std::optional<std::int64_t>, Reply> query_id(const Request &request, const char *name) {
    // The result has three forms: an empty optional, an id, or a Reply. Callers look for the Reply
    // first and only then take the optional.
    const auto text = request.query_value(name);
    // A key with nothing after it, as in "store=", counts as absent.
    if (!text || text->empty()) {
        return std::optional<std::int64_t>();
    }
    const auto id = whole_number<std::int64_t>(*text, 1);
    if (!id) {
        return bad(std::string(name) + ": a record id (a whole number from 1).");
    }
    return std::optional<std::int64_t>(*id);
}

// The store of a query, which must exist.
std::variant<std::optional<std::int64_t>, Reply> query_store(Services &services, const Request &request) {
    auto id = query_id(request, "store");
    // get_if gives null when query_id has already refused, and the inner optional is tested before
    // it is used. A refusal or an absent id therefore passes through unchanged, and only a real id
    // is looked up.
    if (auto *store_id = std::get_if<std::optional<std::int64_t>>(&id);
        store_id != nullptr && *store_id && !services.store.has_store(**store_id)) {
        return bad("store: no store " + std::to_string(**store_id) + ".");
    }
    return id;
}

// A day of the query as YYYY-MM-DD: checked, or empty when absent.
std::variant<std::string, Reply> query_date(const Request &request, const char *name) {
    const std::string date = request.query_value(name).value_or("");
    if (!date.empty()) {
        try {
            // Called for its check alone: the result is dropped and the text goes on as it came.
            // An AdminError becomes a 400 with its own words.
            admin::local_day_start(date, name);
        } catch (const AdminError &error) {
            return bad(error.what());
        }
    }
    return date;
}

// The day in the server's local time zone, taken from the service clock like the other times here.
std::string today(Services &services) {
    g_autoptr(GDateTime) now = g_date_time_new_from_unix_local(services.clock());
    g_autofree char *text = g_date_time_format(now, "%Y-%m-%d");
    return text;
}

// `work` on a connection of its own on a worker, so the loop goes on serving
// the terminals meanwhile; on the loop where the database cannot be opened
// twice (a private in-memory one).
std::variant<Reply, Deferred> on_worker(Services &services, std::function<Reply(Store &)> work) {
    // Copied because the work runs after this function has returned. For the same reason `work`
    // must hold what it needs by value and use only the Store it is handed, not Services.
    const std::string target = services.db_target;
    if (target.empty() || target == ":memory:") {
        // Here the reply is made at once on the loop's own store, and an exception goes on to the
        // caller instead of the handler below.
        return work(services.store);
    }
    // The work fills the reply and the finishing step moves it out; both closures hold it, so it
    // is shared.
    auto reply = std::make_shared<Reply>();
    return Deferred{[target, work = std::move(work), reply] {
                        // Opening the database and the work itself are both inside the try, so a
                        // failure of either still fills `reply` and the request gets an answer.
                        try {
                            Store own(target);
                            *reply = work(own);
                        } catch (const std::exception &error) {
                            *reply = internal_error("owner page", error);
                        }
                    },
                    [reply](Services &) { return std::move(*reply); }};
}

// The file name is put between quotes as it is, so it must hold no quote or line break. no-store
// keeps shop figures out of caches.
Reply attachment(std::string body, const std::string &content_type, const std::string &filename) {
    Reply reply;
    reply.shared_body = std::make_shared<const std::string>(std::move(body));
    reply.content_type = content_type;
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + filename + "\"");
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// ---- Dashboard, report, shifts, verify ----

std::variant<Reply, Deferred> dashboard(Services &services, const Request &request) {
    // The inputs are checked on the loop, so a bad request is refused without a worker or a second
    // connection.
    auto store_id = query_store(services, request);
    if (auto *refusal = std::get_if<Reply>(&store_id)) {
        return std::move(*refusal);
    }
    auto date = query_date(request, "date");
    if (auto *refusal = std::get_if<Reply>(&date)) {
        return std::move(*refusal);
    }
    // Read here and carried by value, since the work gets no Services and so has no clock.
    const std::int64_t now = services.clock();
    return on_worker(
        services, [store_id = std::get<std::optional<std::int64_t>>(store_id), date = std::get<std::string>(date),
                   now](Store &store) { return Reply::json(http::kOk, admin::dashboard(store, date, store_id, now)); });
}

// An absent day means today, and the report is made on the loop with the shared store.
Reply report(Services &services, const Request &request) {
    auto store_id = query_store(services, request);
    if (auto *refusal = std::get_if<Reply>(&store_id)) {
        return std::move(*refusal);
    }
    auto date = query_date(request, "date");
    if (auto *refusal = std::get_if<Reply>(&date)) {
        return std::move(*refusal);
    }
    const std::string day = std::get<std::string>(date).empty() ? today(services) : std::get<std::string>(date);
    return Reply::json(http::kOk, admin::report_json(admin::day_report(
                                      services.store, day, "date", std::get<std::optional<std::int64_t>>(store_id))));
}

Reply shifts(Services &services, const Request &request) {
    auto store_id = query_store(services, request);
    if (auto *refusal = std::get_if<Reply>(&store_id)) {
        return std::move(*refusal);
    }
    auto date = query_date(request, "date");
    if (auto *refusal = std::get_if<Reply>(&date)) {
        return std::move(*refusal);
    }
    // Without a day the range stays open at both ends.
    std::int64_t from = INT64_MIN;
    std::int64_t to = INT64_MAX;
    if (const std::string &day = std::get<std::string>(date); !day.empty()) {
        from = admin::local_day_start(day, "date");
        // The end is the start of the next local day. It is not the start plus 86400 seconds,
        // because a day on which the clocks change has 23 or 25 hours.
        to = admin::next_day_start(from);
    }
    Json list = Json::array();
    for (const admin::ShiftSummary &summary :
         admin::shift_summaries(services.store, from, to, std::get<std::optional<std::int64_t>>(store_id))) {
        list.push_back(admin::shift_json(summary));
    }
    return Reply::json(http::kOk, list);
}

std::variant<Reply, Deferred> verify_receipts(Services &services, const Request &request) {
    auto terminal_id = query_id(request, "terminal");
    if (auto *refusal = std::get_if<Reply>(&terminal_id)) {
        return std::move(*refusal);
    }
    const auto terminal = std::get<std::optional<std::int64_t>>(terminal_id);
    // Settled on the loop's store first, so an unknown terminal is a 400 and no worker is taken
    // for it.
    if (terminal && !services.store.terminal_by_id(*terminal)) {
        return bad("terminal: no terminal " + std::to_string(*terminal) + ".");
    }
    // The optional is passed on as it is; the lambda holds a copy, so it does not depend on the
    // request.
    return on_worker(services, [terminal](Store &store) {
        return Reply::json(http::kOk, admin::receipts_json(check_receipts(store.numbered_sales(terminal))));
    });
}

// ---- Branches and stores ----

// Bad input by field: 400, the message naming the first field, and the
// problems by field as a form puts them beside its inputs.
Reply bad_fields(const Json &errors) {
    // An empty object has no first entry, so the iterator is tested before it is read and the
    // general message stays in that case.
    const auto first = errors.begin();
    std::string message = "The request was refused.";
    if (first != errors.end() && first->is_array() && !first->empty()) {
        message = first.key() + ": " + first->front().get<std::string>();
    }
    return Reply::error(http::kBadRequest, message, Json{{"errors", errors}});
}

// A text field: absent, or a string of at most `max` bytes (else `errors` says so).
std::optional<std::string> text_of(const Json &body, const char *field, std::size_t max, Json &errors) {
    // Absent and null are alike: no value and no error. A refused field gives no value either, so
    // a caller that must tell the two apart also looks in `errors`.
    const auto found = body.find(field);
    if (found == body.end() || found->is_null()) {
        return std::nullopt;
    }
    // The type is tested before get_ref, which would throw on anything but a string.
    if (!found->is_string() || found->get_ref<const std::string &>().size() > max) {
        errors[field].push_back("This must be text of at most " + std::to_string(max) + " characters.");
        return std::nullopt;
    }
    return found->get<std::string>();
}

// A branch id of a body: absent, or one of a branch that exists.
std::optional<std::int64_t> branch_of(Store &store, const Json &body, Json &errors) {
    const auto branch = body.find("branch_id");
    if (branch == body.end() || branch->is_null()) {
        return std::nullopt;
    }
    // The type is tested first so that has_branch is asked about a real integer. 3.5 or "3" is
    // refused with the same words as an unknown branch.
    if (!branch->is_number_integer() || !store.has_branch(branch->get<std::int64_t>())) {
        errors["branch_id"].push_back("No such branch.");
        return std::nullopt;
    }
    return branch->get<std::int64_t>();
}

// The row of `rows` with this id.
template <class Row>
std::optional<Row> row_by_id(std::vector<Row> rows, std::int64_t id) {
    // The list is taken by value, so the row found can be moved out of it. The search is linear
    // and reads the whole list for one row.
    const auto found = std::find_if(rows.begin(), rows.end(), [id](const Row &row) { return row.id == id; });
    return found != rows.end() ? std::optional<Row>(std::move(*found)) : std::nullopt;
}

// The callers dereference the result without a test, which holds because they ask right after
// writing the row with this id.
std::optional<BranchRow> branch_by_id(Store &store, std::int64_t id) { return row_by_id(store.branches(), id); }

Reply list_branches(Services &services, const Request &request) {
    // The list is read whole from the store and paged_rows cuts the page in memory.
    return paged_rows(
        request, [&] { return services.store.branches(); }, branch_json);
}

// What a branch's body gives, checked by the rules of branches add/edit.
BranchChange branch_change(const Json &body, Json &errors) {
    // A field that was not sent stays without a value, which keeps it distinct from one sent as an
    // empty text. Whether a name is required is left to add_branch.
    BranchChange change;
    change.name = text_of(body, "name", kMaxName, errors);
    // Only a name that text_of let through is checked here, so one that is too long is reported
    // once and not twice.
    if (change.name && !admin::record_name_valid(*change.name)) {
        errors["name"].push_back("The name must not be empty.");
    }
    change.address = text_of(body, "address", kMaxText, errors);
    return change;
}

Reply add_branch(Services &services, const Request &request) {
    Json errors = Json::object();
    const BranchChange change = branch_change(*request.json, errors);
    // A name that was sent and refused already has its entry; "required" is only for one that was
    // not sent.
    if (!change.name && !errors.contains("name")) {
        errors["name"].push_back("The name is required.");
    }
    if (!errors.empty()) {
        return bad_fields(errors);
    }
    // Opened once the body has passed its checks, and committed before the row is read back for
    // the answer.
    Store::Transaction transaction(services.store);
    const std::int64_t id = services.store.add_branch(*change.name, change.address.value_or(""));
    transaction.commit();
    return Reply::json(http::kCreated, {{"branch", branch_json(*branch_by_id(services.store, id))}});
}

Reply edit_branch(Services &services, const Request &request) {
    const auto id = path_id(request);
    // The branch is looked up before the body is checked, so an unknown id is a 404 whatever the
    // body holds.
    if (!id || !services.store.has_branch(*id)) {
        return not_found("Branch");
    }
    Json errors = Json::object();
    const BranchChange change = branch_change(*request.json, errors);
    if (!errors.empty()) {
        return bad_fields(errors);
    }
    Store::Transaction transaction(services.store);
    services.store.change_branch(*id, change);
    transaction.commit();
    return Reply::json(http::kOk, {{"branch", branch_json(*branch_by_id(services.store, *id))}});
}

std::optional<StoreRow> store_by_id(Store &store, std::int64_t id) { return row_by_id(store.stores(), id); }

Reply list_stores(Services &services, const Request &request) {
    return paged_rows(
        request, [&] { return services.store.stores(); }, store_json);
}

// What a store's body gives, checked by the rules of stores add/edit.
ShopStoreChange store_change(Store &store, const Json &body, Json &errors) {
    // Every field is checked even after one has failed, so a single answer can show the owner all
    // the problems of the form.
    ShopStoreChange change;
    change.name = text_of(body, "name", kMaxName, errors);
    if (change.name && !admin::record_name_valid(*change.name)) {
        errors["name"].push_back("The name must not be empty.");
    }
    change.address = text_of(body, "address", kMaxText, errors);
    change.phone = text_of(body, "phone", kMaxName, errors);
    // The 64 only bounds the text in bytes; the rule for the symbol itself is currency_valid's.
    change.currency = text_of(body, "currency", 64, errors);
    if (change.currency && !admin::currency_valid(*change.currency)) {
        errors["currency"].push_back("The currency is a symbol of at most 8 characters, such as ₦ or EUR.");
    }
    // A number such as 0.075 is taken directly and a text goes through tax_rate_of; both must then
    // pass tax_rate_valid. Another type, such as true, leaves `value` empty and gets the same
    // problem. Null counts as absent.
    if (const auto rate = body.find("tax_rate"); rate != body.end() && !rate->is_null()) {
        std::optional<double> value;
        if (rate->is_number()) {
            value = rate->get<double>();
        } else if (rate->is_string()) {
            value = admin::tax_rate_of(rate->get<std::string>());
        }
        if (!value || !admin::tax_rate_valid(*value)) {
            errors["tax_rate"].push_back("The tax rate is a fraction from 0 up to 1 (0.075 for 7.5%).");
        } else {
            change.tax_rate = value;
        }
    }
    // The key "branch_id" that this may add to `errors` is what store_refused looks for when it
    // picks the status.
    change.branch_id = branch_of(store, body, errors);
    return change;
}

// A store's refusal: a wrong or missing branch is bad input (400), the other
// fields' problems are checks that failed (422).
Reply store_refused(const Json &errors) {
    // One branch problem turns the whole answer into a 400, and the other fields' problems go
    // along in it.
    return errors.contains("branch_id") ? bad_fields(errors) : Reply::invalid(errors);
}

Reply add_store(Services &services, const Request &request) {
    Store &store = services.store;
    Json errors = Json::object();
    ShopStoreChange change = store_change(store, *request.json, errors);
    if (!change.name && !errors.contains("name")) {
        errors["name"].push_back("The name is required.");
    }
    // Opened before the branches are read, so choosing the only branch and adding the store happen
    // in one transaction. The refusals below return without a commit.
    Store::Transaction transaction(store);
    // A branch that was sent and refused has its error already and is not quietly replaced by the
    // only one.
    if (!change.branch_id && !errors.contains("branch_id")) {
        // A shop of one branch need not name it; with several (or none yet) the
        // owner says which.
        const std::vector<BranchRow> branches = store.branches();
        if (branches.size() == 1) {
            change.branch_id = branches.front().id;
        } else {
            errors["branch_id"].push_back(branches.empty() ? "Add a branch first: the store belongs to one."
                                                           : "Choose the store's branch.");
        }
    }
    if (!errors.empty()) {
        return store_refused(errors);
    }
    // Past the check above both the name and the branch hold a value: a missing one would have
    // left an entry in `errors`. That is why they can be dereferenced.
    NewShopStore record;
    record.branch_id = *change.branch_id;
    record.name = *change.name;
    record.address = change.address.value_or("");
    // An empty phone or currency is stored as none, whereas an empty address stays an empty text.
    record.phone = change.phone && !change.phone->empty() ? change.phone : std::nullopt;
    record.currency = change.currency && !change.currency->empty() ? change.currency : std::nullopt;
    record.tax_rate = change.tax_rate;
    const std::int64_t id = store.add_store(record);
    transaction.commit();
    return Reply::json(http::kCreated, {{"store", store_json(*store_by_id(store, id))}});
}

Reply edit_store(Services &services, const Request &request) {
    const auto id = path_id(request);
    if (!id || !services.store.has_store(*id)) {
        return not_found("Store");
    }
    Json errors = Json::object();
    // Nothing is required in an edit: fields that are absent have no value in the change, and a
    // store without a "branch_id" in the body is not given one.
    const ShopStoreChange change = store_change(services.store, *request.json, errors);
    if (!errors.empty()) {
        return store_refused(errors);
    }
    Store::Transaction transaction(services.store);
    services.store.change_store(*id, change);
    transaction.commit();
    return Reply::json(http::kOk, {{"store", store_json(*store_by_id(services.store, *id))}});
}

// ---- Staff ----

Json staff_json(Services &services, const StaffRow &row) {
    // The abilities come from a second lookup for each row; if it finds no member, the list is
    // sent empty.
    const auto member = services.store.staff_by_id(row.id);
    // Locked means that the limiter still has a wait for this member's PIN key. unlock_staff lifts
    // that same key, so the two must go on using staff_pin_key alike.
    const bool locked = services.pin_failures.retry_after(staff_pin_key(row.id), services.clock()).has_value();
    return {{"id", row.id},
            {"name", row.name},
            {"email", row.email},
            {"role", row.role},
            {"store_id", row.store_id ? Json(*row.store_id) : Json()},
            {"abilities", member ? member->abilities : std::vector<std::string>{}},
            {"disabled", row.disabled},
            {"locked", locked}};
}

std::optional<StaffRow> staff_row(Services &services, std::int64_t id) {
    // The same call as list_staff makes, so a member shown there can be found here.
    for (StaffRow &row : services.store.staff_list(true)) {
        if (row.id == id) {
            return std::move(row);
        }
    }
    return std::nullopt;
}

Reply list_staff(Services &services, const Request &request) {
    // paged_rows writes only the rows of the page, so the extra lookup in staff_json is made for
    // at most 200 members a request.
    return paged_rows(
        request, [&] { return services.store.staff_list(true); },
        [&](const StaffRow &row) { return staff_json(services, row); });
}

// The abilities of a body: a list of names by the rule of --abilities.
std::optional<std::vector<std::string>> abilities_of(const Json &body, Json &errors) {
    // Absent or null gives no value and no error. An empty list is valid and gives an empty
    // vector, so callers can tell "not sent" from "none".
    const auto found = body.find("abilities");
    if (found == body.end() || found->is_null()) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool valid = found->is_array();
    // A value that is not a list loops over an empty array instead and reaches the error below
    // with `valid` still false.
    for (const Json &name : valid ? *found : Json::array()) {
        if (!name.is_string() || !admin::ability_name_valid(name.get<std::string>())) {
            valid = false;
            break;
        }
        // Repeats are dropped and the first place is kept: pos:access, pos:refunds, pos:access
        // becomes the first two.
        if (std::find(names.begin(), names.end(), name.get<std::string>()) == names.end()) {
            names.push_back(name.get<std::string>());
        }
    }
    if (!valid) {
        errors["abilities"].push_back(
            "A list of ability names of letters, digits and : - _ * (such as pos:access, pos:refunds).");
        return std::nullopt;
    }
    return names;
}

// A new PIN by the rules of staff pin; wiped from `body`'s copy when refused.
std::optional<std::string> new_pin(const Json &body, Json &errors) {
    // A missing PIN is an error here as well, so an empty result always has an entry under "pin".
    // When a PIN is returned, the caller must wipe it or pass it on to hash_then.
    const auto found = body.find("pin");
    if (found == body.end() || !found->is_string() || !admin::pin_format_valid(found->get<std::string>())) {
        errors["pin"].push_back("The PIN must be 4 digits.");
        return std::nullopt;
    }
    std::string pin = found->get<std::string>();
    if (const auto reason = guessable_pin(pin)) {
        // sodium_memzero is used because a compiler may leave out a plain memset on a string that
        // is about to end.
        sodium_memzero(pin.data(), pin.size());
        errors["pin"].push_back("That PIN is too easy to guess (" + *reason + "); choose another.");
        return std::nullopt;
    }
    return pin;
}

// The PIN is hashed (Argon2id, slow by design) on a worker; `finish` stores
// it on the loop.
std::variant<Reply, Deferred> hash_then(std::string pin,
                                        std::function<Reply(Services &, const std::string &hash)> finish) {
    // The work and the finish are separate closures, so the strings they use are shared. Of the
    // two, only the hash reaches `finish`.
    auto hash = std::make_shared<std::string>();
    auto held = std::make_shared<std::string>(std::move(pin));
    return Deferred{[hash, held] {
                        *hash = hash_pin(*held);
                        // Wiped as soon as the hash exists, so the plain PIN does not wait in
                        // memory for the loop to take its turn.
                        sodium_memzero(held->data(), held->size());
                    },
                    [hash, finish = std::move(finish)](Services &services) {
                        // An empty hash is the sign of a failure; `finish` is then not called and
                        // nothing is stored.
                        if (hash->empty()) {
                            return internal_error("PIN", std::runtime_error("cannot hash the PIN"));
                        }
                        return finish(services, *hash);
                    }};
}

std::variant<Reply, Deferred> add_staff(Services &services, const Request &request) {
    const Json &body = *request.json;
    Json errors = Json::object();
    // Filled field by field while problems gather in `errors`; it is used only if none were found.
    // A missing role becomes cashier and missing abilities become the default set.
    StaffMember member;
    member.name = text_of(body, "name", kMaxName, errors).value_or("");
    if (member.name.empty() && !errors.contains("name")) {
        errors["name"].push_back("The name is required.");
    }
    member.email = text_of(body, "email", kMaxName, errors).value_or("");
    // Skipped when text_of has refused the field, so the address gets one message. A missing
    // address arrives here as an empty text.
    if (!errors.contains("email") && !admin::email_valid(member.email)) {
        errors["email"].push_back("An e-mail address is required.");
    }
    member.role = text_of(body, "role", kMaxName, errors).value_or("cashier");
    // The default also stands in for a refused list, which has no effect because the entry in
    // `errors` stops the request.
    member.abilities = abilities_of(body, errors).value_or(default_abilities());
    if (const auto store = body.find("store_id"); store != body.end() && !store->is_null()) {
        if (!store->is_number_integer() || !services.store.has_store(store->get<std::int64_t>())) {
            errors["store_id"].push_back("No such store.");
        } else {
            member.store_id = store->get<std::int64_t>();
        }
    }
    auto pin = new_pin(body, errors);
    if (!errors.empty()) {
        // The PIN can be good while another field is not. The request ends here, so hash_then will
        // not wipe it and it has to be done by hand, as in the conflict below.
        if (pin) {
            sodium_memzero(pin->data(), pin->size());
        }
        return Reply::invalid(errors);
    }
    // Asked before the slow hash so that a taken address is refused at once, and asked again in
    // the finish, since another request may have added it while the PIN was being hashed.
    if (services.store.has_staff_email(member.email)) {
        sodium_memzero(pin->data(), pin->size());
        return Reply::error(http::kConflict, "email: a staff member with " + member.email + " already exists.");
    }
    // `member` is copied because the finish runs later; mutable lets it fill in the hash and the
    // client id in its copy.
    return hash_then(std::move(*pin), [member](Services &on_loop, const std::string &hash) mutable {
        Store &store = on_loop.store;
        Store::Transaction transaction(store);
        // This second look and the insert are in one transaction, and a refusal leaves it without
        // a commit.
        if (store.has_staff_email(member.email)) {
            return Reply::error(http::kConflict, "email: a staff member with " + member.email + " already exists.");
        }
        member.pin_hash = hash;
        const auto business = store.business();
        // 0 is used when the store has no business record.
        member.client_id = business ? business->id : 0;
        const std::int64_t id = store.add_staff(member);
        transaction.commit();
        return Reply::json(http::kCreated, {{"staff", staff_json(on_loop, *staff_row(on_loop, id))}});
    });
}

std::variant<Reply, Deferred> set_staff_pin(Services &services, const Request &request) {
    const auto id = path_id(request);
    if (!id || !services.store.staff_by_id(*id)) {
        return not_found("Staff member");
    }
    Json errors = Json::object();
    auto pin = new_pin(*request.json, errors);
    // new_pin leaves its reason in `errors` whenever it returns nothing, so testing the PIN is
    // enough.
    if (!pin) {
        return Reply::invalid(errors);
    }
    return hash_then(std::move(*pin), [id = *id](Services &on_loop, const std::string &hash) {
        Store::Transaction transaction(on_loop.store);
        // The member was there before the hashing began, but time has passed since; the write
        // itself tells whether there was someone to change.
        if (!on_loop.store.set_staff_pin(id, hash)) {
            return not_found("Staff member");
        }
        transaction.commit();
        return no_content();
    });
}

Reply set_staff_abilities(Services &services, const Request &request) {
    const auto id = path_id(request);
    if (!id || !services.store.staff_by_id(*id)) {
        return not_found("Staff member");
    }
    Json errors = Json::object();
    const auto abilities = abilities_of(*request.json, errors);
    // No value and no error means the field was absent or null, which is allowed when adding staff
    // but not here. An empty list is a value and is stored as one.
    if (!abilities) {
        if (errors.empty()) {
            errors["abilities"].push_back("The abilities are required.");
        }
        return Reply::invalid(errors);
    }
    Store::Transaction transaction(services.store);
    // Sessions keep what they were granted at sign-in: the change counts from the next one.
    services.store.set_staff_abilities(*id, *abilities);
    transaction.commit();
    return Reply::json(http::kOk, {{"staff", staff_json(services, *staff_row(services, *id))}});
}

Reply disable_staff(Services &services, const Request &request) {
    const auto id = path_id(request);
    if (!id) {
        return not_found("Staff member");
    }
    Store::Transaction transaction(services.store);
    // No lookup goes before this: the store's own result decides between 404 and success, and a
    // false returns before the commit.
    if (!services.store.disable_staff(*id, services.clock())) {
        return not_found("Staff member");
    }
    transaction.commit();
    return no_content();
}

Reply unlock_staff(Services &services, const Request &request) {
    const auto id = path_id(request);
    if (!id || !services.store.staff_by_id(*id)) {
        return not_found("Staff member");
    }
    // Only the limiter is touched and nothing in the database, so there is no transaction. The PIN
    // itself stays as it was.
    services.pin_failures.lift(staff_pin_key(*id));
    return no_content();
}

// ---- Terminals ----

Reply list_terminals(Services &services, const Request &request) {
    // Read once, so every row of the page is judged against the same moment.
    const std::int64_t now = services.clock();
    return paged_rows(
        request, [&] { return services.store.terminals_listing(); },
        [now](const TerminalRow &t) {
            // A last_seen of 0 or less means not seen yet: it is sent as null and the terminal
            // counts as stale. Otherwise a terminal is stale only past kStaleTerminalSeconds; a
            // gap of exactly that length is not stale yet.
            return Json{{"id", t.id},
                        {"name", t.name},
                        {"store", t.store},
                        {"store_id", t.store_id ? Json(*t.store_id) : Json()},
                        {"last_seen", t.last_seen > 0 ? Json(local_iso_time(t.last_seen)) : Json()},
                        {"stale", t.last_seen <= 0 || now - t.last_seen > admin::kStaleTerminalSeconds},
                        {"revoked", t.revoked_at.has_value()},
                        {"revoked_at", t.revoked_at ? Json(local_iso_time(*t.revoked_at)) : Json()}};
        });
}

// The route asks for no body, so the JSON is parsed here, on a copy because the request is const.
// A body of nothing but white space is skipped and treated like an empty object.
Reply new_pairing_code(Services &services, const Request &request) {
    // The body is optional: a code for no store in particular.
    Request parsed = request;
    if (request.body.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        if (auto refusal = parse_json_body(parsed)) {
            return std::move(*refusal);
        }
    }
    const Json body = parsed.json.value_or(Json::object());
    std::optional<std::int64_t> store_id;
    if (const auto store = body.find("store"); store != body.end() && !store->is_null()) {
        // The store is checked before the transaction opens, so a wrong one leaves no code behind.
        if (!store->is_number_integer() || !services.store.has_store(store->get<std::int64_t>())) {
            return Reply::invalid({{"store", {"No such store."}}});
        }
        store_id = store->get<std::int64_t>();
    }
    // As `pair` issues it: a one-time code, kept as its digest, for the store given.
    const std::int64_t now = services.clock();
    Store::Transaction transaction(services.store);
    const std::string code = issue_pairing_code(services.store, now, services.pairing_code_seconds);
    // The record is addressed by the digest of the normalised code, not by the code as shown.
    // Setting the store before the commit means that a code meant for one store is not saved
    // without it.
    if (store_id) {
        services.store.set_pairing_code_store(sha256(*normalise_pairing_code(code)), *store_id);
    }
    transaction.commit();
    // Made after the commit: if no picture comes out, "qr_png" is null and the code can still be
    // typed in.
    const std::string png = qr_png(code);
    g_autofree char *base64 = g_base64_encode(reinterpret_cast<const guchar *>(png.data()), png.size());
    // The expiry uses the same `now` the code was issued with, so the time shown does not drift by
    // the work in between.
    Reply reply = Reply::json(
        http::kCreated, {{"code", code},
                         {"expires_at", local_iso_time(now + services.pairing_code_seconds)},
                         {"store", store_id ? Json(*store_id) : Json()},
                         {"qr_png", png.empty() ? Json() : Json(std::string("data:image/png;base64,") + base64)}});
    // The reply carries the code in the clear, so it must not stay in a cache.
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

Reply revoke_terminal(Services &services, const Request &request) {
    const auto id = path_id(request);
    if (!id) {
        return not_found("Terminal");
    }
    Store::Transaction transaction(services.store);
    // The store decides in one step whether there was a terminal to revoke; the 404 says that none
    // in use has this id.
    if (!services.store.revoke_terminal(*id, services.clock())) {
        return not_found("Terminal in use");
    }
    transaction.commit();
    return no_content();
}

// ---- Sales ----

// The sales filter of a query: from and to are days (both included).
std::variant<SaleFilter, Reply> sale_filter(Services &services, const Request &request) {
    // Starts from the defaults of SaleFilter; each part of the query that is present narrows it,
    // and the first bad one ends the parsing with a 400.
    SaleFilter filter;
    // The three ids follow one rule, so each name is paired with a pointer to the member it fills.
    // An absent id leaves its member empty.
    for (const auto &[name, target] : {std::pair{"store", &filter.store_id}, std::pair{"terminal", &filter.terminal_id},
                                       std::pair{"staff", &filter.staff_id}}) {
        auto id = query_id(request, name);
        if (auto *refusal = std::get_if<Reply>(&id)) {
            return std::move(*refusal);
        }
        *target = std::get<std::optional<std::int64_t>>(id);
    }
    auto from = query_date(request, "from");
    if (auto *refusal = std::get_if<Reply>(&from)) {
        return std::move(*refusal);
    }
    auto to = query_date(request, "to");
    if (auto *refusal = std::get_if<Reply>(&to)) {
        return std::move(*refusal);
    }
    // `from` becomes the start of its day and `to` the start of the day after its own, so the same
    // day given twice covers that whole day. An absent one keeps the filter's default.
    if (!std::get<std::string>(from).empty()) {
        filter.from = admin::local_day_start(std::get<std::string>(from), "from");
    }
    if (!std::get<std::string>(to).empty()) {
        filter.to = admin::next_day_start(admin::local_day_start(std::get<std::string>(to), "to"));
    }
    // With `to` already moved on by a day, equal bounds mean that it lay before `from`: from the
    // 5th to the 4th puts both at the start of the 5th. The same day twice gives 5th and 6th and
    // passes.
    if (filter.from >= filter.to) {
        return bad("to: the day is before from.");
    }
    // Taken as it comes, without a check against a list of methods.
    if (const auto payment = request.query_value("payment"); payment && !payment->empty()) {
        filter.payment_method = *payment;
    }
    if (const auto flagged = request.query_value("flagged")) {
        // "0" and an empty value mean no narrowing; other words are refused, so a mistyped filter
        // does not pass for the full list.
        if (*flagged != "1" && *flagged != "0" && !flagged->empty()) {
            return bad("flagged: 1 for flagged sales only.");
        }
        filter.flagged_only = *flagged == "1";
    }
    static_cast<void>(services);
    return filter;
}

Reply list_sales(Services &services, const Request &request) {
    auto window = list_window(request);
    if (auto *refusal = std::get_if<Reply>(&window)) {
        return std::move(*refusal);
    }
    auto parsed = sale_filter(services, request);
    if (auto *refusal = std::get_if<Reply>(&parsed)) {
        return std::move(*refusal);
    }
    SaleFilter filter = std::get<SaleFilter>(parsed);
    // Set after sale_filter, which leaves the order alone; sales_csv uses the same parser and
    // keeps the default order.
    filter.newest_first = true;
    const ListWindow &page = std::get<ListWindow>(window);
    Json items = Json::array();
    // The page is cut by the store's query, unlike the lists that paged_rows holds in memory.
    for (const SaleRow &row : services.store.sales_matching(filter, page.offset, page.limit)) {
        Json item = admin::sale_json(row);
        item["terminal_id"] = row.terminal_id;
        // A store id of 0 stands for a sale without a store and is sent as null.
        item["store_id"] = row.store_id != 0 ? Json(row.store_id) : Json();
        items.push_back(std::move(item));
    }
    // Taken over the whole filter, not the page, so the count and the sum stay the same while the
    // owner turns pages.
    const SaleSum sum = services.store.sales_sum(filter);
    Json answer = list_answer(items, sum.count, page);
    // Sales less refunds, as the report's net.
    answer["sum"] = admin::cents_number(sum.net_cents);
    return Reply::json(http::kOk, answer);
}

Reply one_sale(Services &services, const Request &request) {
    SaleFilter filter;
    // The rest of the path is used as text, without a check of its form; one that matches no sale
    // ends in the 404 below.
    filter.transaction_id = request.path_tail;
    auto terminal = query_id(request, "terminal");
    if (auto *refusal = std::get_if<Reply>(&terminal)) {
        return std::move(*refusal);
    }
    filter.terminal_id = std::get<std::optional<std::int64_t>>(terminal);
    // One row is asked for. If several sales match, the first is shown, and "terminal" in the
    // query narrows the choice.
    const std::vector<SaleRow> rows = services.store.sales_matching(filter, 0, 1);
    if (rows.empty()) {
        return not_found("Sale");
    }
    const SaleRow &row = rows.front();
    Json sale = admin::sale_json(row);
    sale["terminal_id"] = row.terminal_id;
    sale["store_id"] = row.store_id != 0 ? Json(row.store_id) : Json();
    sale["subtotal"] = admin::cents_number(row.subtotal_cents);
    sale["discount"] = admin::cents_number(row.discount_cents);
    sale["tax"] = admin::cents_number(row.tax_cents);
    sale["tax_rate"] = row.tax_rate;
    sale["flag_details"] = row.flag_records;
    Json lines = Json::array();
    // The lines are picked by the sale's own record id, not by the transaction id from the path.
    for (const SaleLineRow &line : services.store.sold_lines(0, 0, std::nullopt, row.sale_id)) {
        // "amount" is worked out by line_cents from the line's figures, while price and discount
        // are sent as they were stored.
        lines.push_back({{"product_id", line.product_id},
                         {"code", line.code},
                         {"name", line.name},
                         {"quantity", line.quantity},
                         {"unit", line.unit ? Json(*line.unit) : Json()},
                         {"price", admin::cents_number(line.price_cents)},
                         {"discount", admin::cents_number(line.discount_cents)},
                         {"amount", admin::cents_number(line_cents(line.money()))}});
    }
    sale["lines"] = lines;
    return Reply::json(http::kOk, sale);
}

std::variant<Reply, Deferred> sales_csv(Services &services, const Request &request) {
    auto parsed = sale_filter(services, request);
    if (auto *refusal = std::get_if<Reply>(&parsed)) {
        return std::move(*refusal);
    }
    // The filter is checked on the loop and moves to the worker as a copy.
    return on_worker(services, [filter = std::get<SaleFilter>(parsed)](Store &store) {
        // The file is built whole in memory, header first and then one line per sale. No offset or
        // limit is passed, so the list's page size does not apply.
        std::string csv = admin::sales_csv_header();
        for (const SaleRow &row : store.sales_matching(filter)) {
            csv += admin::sale_csv_line(row);
        }
        return attachment(std::move(csv), "text/csv; charset=utf-8", "tarvik-sales.csv");
    });
}

// ---- Backup ----

std::variant<Reply, Deferred> backup(Services &services, const Request &) {
    // The name is settled on the loop, because the work has no clock and sees only its Store.
    g_autoptr(GDateTime) now = g_date_time_new_from_unix_local(services.clock());
    g_autofree char *date = g_date_time_format(now, "%Y-%m-%d");
    // PostgreSQL backups are named .dump and those of the other engine kinds .db; backup_to does
    // the writing for either.
    const bool dump = services.store.engine() == EngineKind::postgresql;
    const std::string filename = std::string("tarvik-backup-") + date + (dump ? ".dump" : ".db");
    return on_worker(services, [filename, scratch = services.scratch_dir](Store &store) {
        // Written into a private folder, then opened and its name removed
        // at once: the answer streams from the open file, and neither the
        // copy nor the folder outlives the request, however it ends.
        g_autoptr(GError) error = nullptr;
        // The six X are required by both calls below, which replace them to make a new, unique
        // folder name.
        const std::string pattern =
            scratch.empty() ? std::string("tarvik-backup-XXXXXX") : scratch + "/tarvik-backup-XXXXXX";
        // Without a scratch folder the system's temporary one is used. g_mkdtemp_full writes the
        // name into the string it is given and returns that string, hence the copy; mode 0700
        // keeps the folder to the server's own user.
        g_autofree char *dir =
            scratch.empty() ? g_dir_make_tmp(pattern.c_str(), &error) : g_mkdtemp_full(g_strdup(pattern.c_str()), 0700);
        if (dir == nullptr) {
            // Only g_dir_make_tmp fills `error`; g_mkdtemp_full reports through errno, which is
            // the fallback here.
            return internal_error("backup", std::runtime_error(error != nullptr ? error->message : g_strerror(errno)));
        }
        const std::string path = std::string(dir) + "/" + filename;
        std::shared_ptr<const FileBody> body;
        // A failure is kept instead of returned at once, so that good and bad runs both pass
        // through the clean-up below.
        std::optional<std::runtime_error> failed;
        try {
            store.backup_to(path);
            body = FileBody::take(path);
            if (!body) {
                failed.emplace("cannot read the backup back");
            }
        } catch (const std::exception &caught) {
            failed.emplace(caught.what());
        }
        // On Unix an open file stays readable after its name is gone, so this does not disturb
        // `body`. The file goes first because g_rmdir removes only an empty folder.
        g_unlink(path.c_str());
        g_rmdir(dir);
        if (failed) {
            return internal_error("backup", *failed);
        }
        Reply reply;
        // Not null here, since a null body was turned into a failure above.
        reply.file_body = std::move(body);
        reply.content_type = "application/octet-stream";
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + filename + "\"");
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    });
}

// The last two places of a route hold its handler: a plain one that replies at once, or, after a
// nullptr, one that may return a Deferred. A path marked true, or one with a star, carries an id
// that the handlers read from path_tail.
const std::array kShopRoutes{
    Route{"GET", "/dashboard", false, Access::Owner, nullptr, Body::None, nullptr, dashboard},
    Route{"GET", "/report", false, Access::Owner, nullptr, Body::None, report},
    Route{"GET", "/shifts", false, Access::Owner, nullptr, Body::None, shifts},
    Route{"GET", "/verify", false, Access::Owner, nullptr, Body::None, nullptr, verify_receipts},
    Route{"GET", "/branches", false, Access::Owner, nullptr, Body::None, list_branches},
    Route{"POST", "/branches", false, Access::Owner, nullptr, Body::Json, add_branch},
    Route{"PUT", "/branches/", true, Access::Owner, nullptr, Body::Json, edit_branch},
    Route{"GET", "/stores", false, Access::Owner, nullptr, Body::None, list_stores},
    Route{"POST", "/stores", false, Access::Owner, nullptr, Body::Json, add_store},
    Route{"PUT", "/stores/", true, Access::Owner, nullptr, Body::Json, edit_store},
    Route{"GET", "/staff", false, Access::Owner, nullptr, Body::None, list_staff},
    Route{"POST", "/staff", false, Access::Owner, nullptr, Body::Json, nullptr, add_staff},
    Route{"POST", "/staff/*/pin", false, Access::Owner, nullptr, Body::Json, nullptr, set_staff_pin},
    Route{"PUT", "/staff/*/abilities", false, Access::Owner, nullptr, Body::Json, set_staff_abilities},
    Route{"POST", "/staff/*/disable", false, Access::Owner, nullptr, Body::None, disable_staff},
    Route{"POST", "/staff/*/unlock", false, Access::Owner, nullptr, Body::None, unlock_staff},
    Route{"GET", "/terminals", false, Access::Owner, nullptr, Body::None, list_terminals},
    Route{"POST", "/terminals/pairing", false, Access::Owner, nullptr, Body::None, new_pairing_code},
    Route{"DELETE", "/terminals/", true, Access::Owner, nullptr, Body::None, revoke_terminal},
    Route{"GET", "/sales", false, Access::Owner, nullptr, Body::None, list_sales},
    Route{"GET", "/sales.csv", false, Access::Owner, nullptr, Body::None, nullptr, sales_csv},
    Route{"GET", "/sales/", true, Access::Owner, nullptr, Body::None, one_sale},
    Route{"GET", "/backup", false, Access::Owner, nullptr, Body::None, nullptr, backup},
};

}  // namespace

std::span<const Route> admin_shop_routes() { return kShopRoutes; }

}  // namespace tarvik::backoffice
