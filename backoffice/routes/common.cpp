// Small pieces shared by the resources.
#include <algorithm>

#include "routes/routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice {

// Names match exactly, and a held "*" covers any name.
bool has_ability(const std::vector<std::string> &abilities, const std::string &name) {
    return std::find(abilities.begin(), abilities.end(), name) != abilities.end() ||
           std::find(abilities.begin(), abilities.end(), "*") != abilities.end();
}

// Fields are picked by hand, which keeps pin_hash out of the answers.
Json user_record(const StaffMember &member) {
    return {{"id", member.id},
            {"name", member.name},
            {"role", member.role},
            {"email", member.email},
            {"client_id", member.client_id}};
}

// A missing field and one of another type look alike to the caller. An empty string is returned as
// present, so callers that need text test for it.
std::optional<std::string> text_field(const Json &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

Reply too_many_attempts(std::string_view what, std::int64_t seconds) {
    Reply reply = Reply::error(429, std::string(what) + " Try again in " + std::to_string(seconds) + " seconds.",
                               Json{{"retry_after", seconds}});
    reply.headers.emplace_back("Retry-After", std::to_string(seconds));
    return reply;
}

std::string issue_pairing_code(Store &store, std::int64_t now, std::int64_t lifetime_seconds) {
    const std::string code = new_pairing_code();
    // Hashed in normalised form because register_device normalises the code it receives before
    // hashing; the digest of another spelling would not be found.
    store.add_pairing_code(sha256(*normalise_pairing_code(code)), now + lifetime_seconds);
    return code;
}

}  // namespace tarvik::backoffice
