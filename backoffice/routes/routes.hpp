#pragma once
// The API's resources. Each handler takes the shared services and one request
// and returns its reply; the server does routing, sessions, CORS and sending.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "catalogue_answer.hpp"
#include "failure_limiter.hpp"
#include "http.hpp"
#include "store.hpp"

namespace tarvik::backoffice {

class FaultScript;
class ProductImports;

struct Services {
    Store &store;
    FailureLimiter &pin_failures;              // per staff member (or unknown e-mail), at any terminal
    FailureLimiter &terminal_pin_failures;     // per terminal, whoever signs in
    FailureLimiter &pairing_failures;          // per client address
    FailureLimiter &pairing_network_failures;  // per client network (/24, /64)
    std::set<std::string> &pin_checks;         // sign-ins whose PIN is being checked, by limiter key
    std::int64_t session_seconds;
    std::int64_t pairing_code_seconds;
    std::int64_t (*clock)();
    CatalogueAnswer &catalogue;
    FaultScript *faults = nullptr;      // only with --test-hooks
    bool tls = false;                   // served over HTTPS: the owner page's cookie is Secure
    ProductImports *imports = nullptr;  // the owner page's product uploads
    // The database `store` has open: slow reads on a worker open their own
    // connection to it (empty or ":memory:": they run on the loop instead).
    std::string db_target = {};
    // Where backups are written before they are sent (empty: the system's
    // temporary folder).
    std::string scratch_dir = {};
};

// The default abilities of a sign-in, in this order.
inline const std::vector<std::string> &default_abilities() {
    static const std::vector<std::string> abilities{"pos:access", "pos:transactions", "pos:offline-sync"};
    return abilities;
}
bool has_ability(const std::vector<std::string> &abilities, const std::string &name);

// The user record of sign-in answers.
Json user_record(const StaffMember &member);
// The records terminals receive at activation and in the staff list: a
// store's address, phone, currency and tax rate only where set; the business
// record with its id (an empty object when there is none).
Json branch_record(const BranchRow &branch);
Json store_record(const StoreRow &store);
Json staff_record(const StaffRow &member);
Json business_record(const std::optional<BusinessRow> &business);
template <typename Row>
Json records(const std::vector<Row> &rows, Json (*record)(const Row &)) {
    Json list = Json::array();
    for (const Row &row : rows) {
        list.push_back(record(row));
    }
    return list;
}
// A string field of a JSON object, when it is one.
std::optional<std::string> text_field(const Json &object, const char *key);
// 429 with the wait in `retry_after` and a Retry-After header.
Reply too_many_attempts(std::string_view what, std::int64_t seconds);

// A fresh pairing code, stored as its digest; returns the code to show.
std::string issue_pairing_code(Store &store, std::int64_t now, std::int64_t lifetime_seconds);

// routes/auth.cpp
Reply register_device(Services &services, const Request &request);
Reply activate_device(Services &services, const Request &request);

// Sign-in, in three steps so that the slow PIN check (Argon2id) can run off
// the main loop: begin on the loop, check anywhere, finish on the loop.
struct PinCheck {
    std::optional<StaffMember> member;  // nothing for an unknown e-mail
    std::string pin;
    std::int64_t terminal_id = 0;
    std::vector<std::string> requested;
    std::string limiter_key;  // the staff member (or unknown e-mail): the failure count and one check at a time
    std::string remote_host;
    // A refund the PIN approves (its transaction id and the sale it pays
    // back): the answer then carries an approval token for it.
    std::optional<std::pair<std::string, std::string>> refund_approval;
};
constexpr std::size_t kMaxPinChecks = 8;
std::variant<Reply, PinCheck> begin_login(Services &services, const Request &request);
bool pin_matches(const PinCheck &check);  // safe on any thread
Reply finish_login(Services &services, const PinCheck &check, bool matches);
Reply verify(Services &services, const Request &request);

// routes/session.cpp
Reply me(Services &services, const Request &request);
Reply staffs(Services &services, const Request &request);
Reply logout(Services &services, const Request &request);
Reply logout_all(Services &services, const Request &request);

// routes/products.cpp
Reply products(Services &services, const Request &request);

// routes/sales.cpp
Reply new_sale(Services &services, const Request &request);
// The transaction id of a sale body, if it has a usable one.
std::optional<std::string> sale_transaction_id(const Json &body);

// routes/shifts.cpp
Reply new_shift(Services &services, const Request &request);

// routes/devices.cpp
Reply devices(Services &services, const Request &request);
Reply revoke_device(Services &services, const Request &request);

// routes/test_hooks.cpp (built and reachable only with test hooks)
Reply test_add_fault(Services &services, const Request &request);
Reply test_clear_faults(Services &services, const Request &request);
Reply test_sales(Services &services, const Request &request);
Reply test_reset(Services &services, const Request &request);
Reply test_pairing_code(Services &services, const Request &request);
Reply test_revoke_terminals(Services &services, const Request &request);

// routes/page.cpp: a file of the built page under `root`, for GET and HEAD.
Reply page_file(const std::string &root, const std::string &path);

}  // namespace tarvik::backoffice
