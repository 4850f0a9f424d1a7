// The signed-in terminals of the current staff member, and ending one of them.
#include <charconv>

#include "routes/routes.hpp"

namespace tarvik::backoffice {

Reply devices(Services &services, const Request &request) {
    const Json list = services.store.devices_of_staff(request.session->staff_id, request.session->id, services.clock());
    return Reply::json(http::kOk, {{"success", true}, {"data", list}});
}

Reply revoke_device(Services &services, const Request &request) {
    const std::string &text = request.path_tail;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || id <= 0) {
        return Reply::error(http::kNotFound, "Device not found.");
    }
    // Only the staff member's own sign-ins can be ended.
    if (!services.store.end_session_of_staff(id, request.session->staff_id, services.clock())) {
        return Reply::error(http::kNotFound, "Device not found.");
    }
    return Reply::json(http::kOk, {{"success", true}, {"message", "Device signed out."}});
}

}  // namespace tarvik::backoffice
