#include "routes/dispatch.hpp"

#include <array>

#include "security.hpp"

namespace tarvik::backoffice {
namespace {

// Argon2id takes a good fraction of a second by design: the PIN is checked
// on a worker so that sales from other terminals are not held up meanwhile.
std::variant<Reply, Deferred> login_on_worker(Services &services, const Request &request) {
    auto begun = begin_login(services, request);
    if (auto *refusal = std::get_if<Reply>(&begun)) {
        return std::move(*refusal);
    }
    auto check = std::make_shared<PinCheck>(std::get<PinCheck>(std::move(begun)));
    auto matches = std::make_shared<bool>(false);
    // Finished even when the terminal has gone, so the attempt still counts.
    return Deferred{[check, matches] { *matches = pin_matches(*check); },
                    [check, matches](Services &on_loop) { return finish_login(on_loop, *check, *matches); }};
}

// The catalogue answers without a session: a terminal loads it right after
// activation, before any staff member has signed in.
const std::array kApiRoutes{
    Route{"POST", "/auth/register-device", false, Access::Public, nullptr, Body::Json, register_device},
    Route{"POST", "/auth/device-activation", false, Access::Public, nullptr, Body::Json, activate_device},
    Route{"POST", "/auth/login", false, Access::Public, nullptr, Body::Json, nullptr, login_on_worker},
    Route{"GET", "/auth/verify", false, Access::Session, nullptr, Body::None, verify},
    Route{"GET", "/me", false, Access::Session, nullptr, Body::None, me},
    Route{"GET", "/products/all", false, Access::OptionalSession, nullptr, Body::None, products},
    Route{"GET", "/staffs/all", false, Access::Session, "pos:access", Body::None, staffs},
    Route{"POST", "/new-sale", false, Access::Session, "pos:transactions", Body::Json, new_sale},
    Route{"POST", "/logout", false, Access::Session, nullptr, Body::None, logout},
    Route{"POST", "/logout-all", false, Access::Session, nullptr, Body::None, logout_all},
    Route{"GET", "/devices", false, Access::Session, "pos:access", Body::None, devices},
    Route{"DELETE", "/devices/", true, Access::Session, "pos:access", Body::None, revoke_device},
};

const Route *find_route(std::span<const Route> routes, const std::string &method, const std::string &path,
                        std::string &allowed) {
    const Route *match = nullptr;
    for (const Route &route : routes) {
        const bool path_matches = route.prefix ? (path.size() > route.path.size() && path.rfind(route.path, 0) == 0 &&
                                                  path.find('/', route.path.size()) == std::string::npos)
                                               : path == route.path;
        if (!path_matches) {
            continue;
        }
        allowed += allowed.empty() ? route.method : std::string(", ") + route.method;
        if (method == route.method) {
            match = &route;
        }
    }
    return match;
}

}  // namespace

std::span<const Route> api_routes() { return kApiRoutes; }

std::variant<Reply, std::unique_ptr<Call>> route_request(Services &services, std::span<const Route> routes,
                                                         const Exchange &exchange, const std::string &path) {
    auto call = std::make_unique<Call>();
    Request &request = call->request;
    request.method = exchange.method();
    request.path = path;
    request.body = exchange.body();
    request.remote_host = exchange.remote_host();
    request.headers = exchange.headers();
    request.query = exchange.query();
    std::string allowed;
    call->route = find_route(routes, request.method, path, allowed);
    if (call->route == nullptr) {
        if (allowed.empty()) {
            return Reply::error(http::kNotFound, "Not found.");
        }
        Reply reply = Reply::error(http::kMethodNotAllowed, "This method is not allowed here.");
        reply.headers.emplace_back("Allow", allowed);
        return reply;
    }
    const Route &route = *call->route;
    if (route.prefix) {
        request.path_tail = path.substr(route.path.size());
    }
    if (route.access != Access::Public) {
        const auto token = request.bearer_token();
        if (token) {
            call->session = services.store.session_by_token(sha256(*token), services.clock());
        }
        if (!call->session && (token || route.access == Access::Session)) {
            return Reply::error(http::kUnauthorized, "Unauthenticated.");
        }
        if (call->session) {
            if (route.ability != nullptr && !has_ability(call->session->abilities, route.ability)) {
                return Reply::error(http::kForbidden, "This session may not do that.");
            }
            // Last activity is kept to the minute: a write per request would
            // double the commits of every sale.
            if (services.clock() - call->session->last_active >= 60) {
                services.store.touch_session(call->session->id, request.remote_host, services.clock());
            }
            request.session = &*call->session;
        }
    }
    if (route.body == Body::Json) {
        if (auto refusal = parse_json_body(request)) {
            return std::move(*refusal);
        }
    }
    return call;
}

Reply internal_error(std::string_view what, const std::exception &error) {
    g_warning("%.*s failed: %s", static_cast<int>(what.size()), what.data(), error.what());
    return Reply::error(http::kInternalServerError, "The server could not complete the request.");
}

}  // namespace tarvik::backoffice
