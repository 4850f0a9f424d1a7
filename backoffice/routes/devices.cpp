// The signed-in terminals of the current staff member, and ending one of them.
#include "routes/routes.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {

Reply devices(Services &services, const Request &request) {
    const Json list = services.store.devices_of_staff(request.session->staff_id, request.session->id, services.clock());
    return Reply::json(http::kOk, {{"success", true}, {"data", list}});
}

Reply revoke_device(Services &services, const Request &request) {
    const auto id = whole_number<std::int64_t>(request.path_tail, 1);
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
