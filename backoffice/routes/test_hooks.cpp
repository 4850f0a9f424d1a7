// Test-only routes under /_test/: scripted answers, recorded sales, reset.
#include "fault_script.hpp"
#include "routes/routes.hpp"

namespace tarvik::backoffice {

// FaultScript::parse gives either a problem text or a scripted answer. The problem is sent back
// both as the error on "fault" and as the message. Like its neighbours that use services.faults,
// this route needs that pointer to be set.
Reply test_add_fault(Services &services, const Request &request) {
    auto answer = FaultScript::parse(*request.json);
    if (auto *problem = std::get_if<std::string>(&answer)) {
        return Reply::invalid({{"fault", {*problem}}}, *problem);
    }
    services.faults->add(std::get<ScriptedAnswer>(std::move(answer)));
    return Reply::json(http::kOk, {{"success", true}, {"pending", services.faults->pending()}});
}

// Drops the scripted answers through clear_answers, while test_reset calls the wider clear. The
// pending count is a fixed 0, not read back.
Reply test_clear_faults(Services &services, const Request &) {
    services.faults->clear_answers();
    return Reply::json(http::kOk, {{"success", true}, {"pending", 0}});
}

Reply test_sales(Services &services, const Request &) {
    std::map<std::string, Json> recorded;
    for (auto &[transaction_id, payload] : services.store.sale_payloads()) {
        // Parsing with exceptions off means one unreadable payload does not fail the whole
        // listing.
        recorded.emplace(transaction_id, Json::parse(payload, nullptr, false));
    }
    Json list = Json::array();
    Json arrivals = Json::object();
    // The listing follows the arrivals, so a sale that reached the server but was not stored shows
    // with recorded false and a null sale. A stored sale with no counted arrival is not listed.
    for (const auto &[transaction_id, count] : services.faults->arrivals()) {
        arrivals[transaction_id] = count;
        const auto sale = recorded.find(transaction_id);
        list.push_back({{"transaction_id", transaction_id},
                        {"arrivals", count},
                        {"recorded", sale != recorded.end()},
                        {"sale", sale != recorded.end() ? sale->second : Json()}});
    }
    return Reply::json(http::kOk, {{"success", true}, {"data", list}, {"arrivals", arrivals}});
}

// The terminal PIN limiter needs no call of its own: its keys sit under the PIN limiter's prefix,
// so clearing pin_failures covers it.
Reply test_reset(Services &services, const Request &) {
    services.faults->clear();
    services.store.clear_sales();
    services.pin_failures.clear();
    services.pairing_failures.clear();
    services.pairing_network_failures.clear();
    return Reply::json(http::kOk, {{"success", true}});
}

// Issues the code with the same store, clock and lifetime that the services carry, and returns it
// in the answer so that a test can pair without another channel.
Reply test_pairing_code(Services &services, const Request &) {
    const std::string code = issue_pairing_code(services.store, services.clock(), services.pairing_code_seconds);
    return Reply::json(http::kOk, {{"success", true}, {"code", code}});
}

Reply test_revoke_terminals(Services &services, const Request &) {
    services.store.revoke_all_terminals(services.clock());
    return Reply::json(http::kOk, {{"success", true}});
}

}  // namespace tarvik::backoffice
