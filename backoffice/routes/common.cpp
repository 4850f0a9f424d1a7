// Small pieces shared by the resources.
#include <algorithm>

#include "routes/routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice {

// A listed "*" grants everything, so this is true for a name that isn't itself in the list. The
// comparison is exact: "pos:access" does not cover "pos:transactions".
bool has_ability(const std::vector<std::string> &abilities, const std::string &name) {
    return std::find(abilities.begin(), abilities.end(), name) != abilities.end() ||
           std::find(abilities.begin(), abilities.end(), "*") != abilities.end();
}

Json user_record(const StaffMember &member) {
    return {{"id", member.id},
            {"name", member.name},
            {"role", member.role},
            {"email", member.email},
            {"client_id", member.client_id}};
}

Json branch_record(const BranchRow &branch) {
    return {{"id", branch.id}, {"name", branch.name}, {"address", branch.address}};
}

// Optional details are left out instead of being sent as null or as empty text, so a reader of the
// record must test for each key.
Json store_record(const StoreRow &store) {
    Json record = {{"id", store.id}, {"branch_id", store.branch_id}, {"name", store.name}};
    if (!store.address.empty()) {
        record["address"] = store.address;
    }
    if (store.phone && !store.phone->empty()) {
        record["phone"] = *store.phone;
    }
    if (store.currency && !store.currency->empty()) {
        record["currency"] = *store.currency;
    }
    // Only presence is tested here, so a stored rate of zero is still sent.
    if (store.tax_rate) {
        record["tax_rate"] = *store.tax_rate;
    }
    // Parsing runs with exceptions off: malformed text gives a discarded value, which is not an
    // array, and the key is then left out while the rest of the record still goes out.
    if (store.label_layouts) {
        // Written by stores add/edit from checked layouts.
        if (Json parsed = Json::parse(*store.label_layouts, nullptr, false); parsed.is_array()) {
            record["label_layouts"] = std::move(parsed);
        }
    }
    return record;
}

Json staff_record(const StaffRow &member) {
    return {{"id", member.id},
            {"name", member.name},
            {"role", member.role},
            {"email", member.email},
            {"client_id", member.client_id}};
}

// No business row gives an empty object, not null. Otherwise the row's id is written last and
// replaces any "id" the stored record carries.
Json business_record(const std::optional<BusinessRow> &business) {
    if (!business) {
        return Json::object();
    }
    Json record = business->record;
    record["id"] = business->id;
    return record;
}

// A missing key and a value of another type, null included, both give nothing. An empty string is
// a string and comes back as such.
std::optional<std::string> text_field(const Json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// `what` must be a full sentence, since the waiting time follows it as a second one. The same
// number goes into the text, the "retry_after" field and the header, so they cannot disagree.
Reply too_many_attempts(std::string_view what, std::int64_t seconds) {
    Reply reply = Reply::error(429, std::string(what) + " Try again in " + std::to_string(seconds) + " seconds.",
                               Json{{"retry_after", seconds}});
    reply.headers.emplace_back("Retry-After", std::to_string(seconds));
    return reply;
}

// The store gets only the hash of the code's normalised form, so the plain code exists just in the
// returned value. Expiry is absolute: now 1000 with a lifetime of 600 is stored as 1600.
std::string issue_pairing_code(Store &store, std::int64_t now, std::int64_t lifetime_seconds) {
    const std::string code = new_pairing_code();
    store.add_pairing_code(sha256(*normalise_pairing_code(code)), now + lifetime_seconds);
    return code;
}

}  // namespace tarvik::backoffice
