// The signed-in terminals of the current staff member, and ending one of them.
#include <ctime>

#include "routes/routes.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {

namespace {

// The "Z" is literal text in the format, which holds because gmtime_r splits the time in UTC: 0
// gives "1970-01-01T00:00:00Z". That is 20 characters for a four-digit year, well within the
// buffer.
std::string iso_time(std::int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

// Reads request.session without a test, so its route must demand a session. The entry whose id
// equals that session's is marked is_current, letting the page tell this terminal from the others.
Reply devices(Services &services, const Request &request) {
    Json list = Json::array();
    for (const DeviceRow &device : services.store.devices_of_staff(request.session->staff_id, services.clock())) {
        list.push_back({{"id", device.session_id},
                        {"token_id", device.session_id},
                        {"device_name", device.terminal_name},
                        {"name", device.staff_name},
                        {"runtime", device.runtime},
                        {"is_current", device.session_id == request.session->id},
                        {"ip_address", device.ip_address},
                        {"last_active", iso_time(device.last_active)}});
    }
    return Reply::json(http::kOk, {{"success", true}, {"data", list}});
}

// The id is the part of the path after "/devices/", left in path_tail by the route lookup.
Reply revoke_device(Services &services, const Request &request) {
    const auto id = whole_number<std::int64_t>(request.path_tail, 1);
    // Text that is no acceptable number gets the same answer as a session that could not be ended,
    // so the reply does not reveal whether an id belongs to someone else.
    if (!id) {
        return Reply::error(http::kNotFound, "Device not found.");
    }
    // Only the staff member's own sign-ins can be ended.
    if (!services.store.end_session_of_staff(*id, request.session->staff_id, services.clock())) {
        return Reply::error(http::kNotFound, "Device not found.");
    }
    return Reply::json(http::kOk, {{"success", true}, {"message", "Device signed out."}});
}

}  // namespace tarvik::backoffice
