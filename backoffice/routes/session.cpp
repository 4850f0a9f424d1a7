// The signed-in session: who it is, the staff list, signing out.
#include "routes/routes.hpp"

namespace tarvik::backoffice {

// Reads request.session unchecked, so the route needs a signed-in session. If the staff member
// behind it is not found, the answer is 401 even though the session exists.
Reply me(Services &services, const Request &request) {
    const auto member = services.store.staff_by_id(request.session->staff_id);
    if (!member) {
        return Reply::error(http::kUnauthorized, "Unauthenticated.");
    }
    Json user = user_record(*member);
    // The abilities come from the session, not from the staff record looked up above.
    user["abilities"] = request.session->abilities;
    // When the terminal is not found, terminal_name is left out rather than sent as null.
    if (const auto terminal = services.store.terminal_by_id(request.session->terminal_id)) {
        user["terminal_name"] = terminal->name;
    }
    return Reply::json(http::kOk, {{"success", true}, {"data", user}});
}

Reply staffs(Services &services, const Request &) {
    return Reply::json(http::kOk, {{"success", true}, {"data", records(services.store.staff_list(), staff_record)}});
}

// Passes the session's own id, where logout_all passes the staff id to reach that person's other
// sessions too.
Reply logout(Services &services, const Request &request) {
    services.store.end_session(request.session->id, services.clock());
    return Reply::json(http::kOk, {{"success", true}, {"message", "Signed out."}});
}

Reply logout_all(Services &services, const Request &request) {
    services.store.end_sessions_of_staff(request.session->staff_id, services.clock());
    return Reply::json(http::kOk, {{"success", true}, {"message", "Signed out on every terminal."}});
}

}  // namespace tarvik::backoffice
