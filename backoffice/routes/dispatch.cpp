/*
 * Turns a request into a Call ready to run, or into the Reply that refuses it. The path and method
 * are looked up in a route table first, then the caller is admitted by the route's access kind,
 * and the JSON body is parsed last, so a refused caller's body is never parsed. Sessions found on
 * the way are stored in the Call, and the request inside it points at them, so the Call must
 * outlive any use of that request. Login is the one API route that splits its answer between a
 * worker thread and the loop.
 */
#include "routes/dispatch.hpp"

#include <array>

#include "owner_accounts.hpp"
#include "routes/admin_routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice {
namespace {

// Argon2id takes a good fraction of a second by design: the PIN is checked
// on a worker so that sales from other terminals are not held up meanwhile.
std::variant<Reply, Deferred> login_on_worker(Services &services, const Request &request) {
    // Everything that needs the request happens here on the loop. Neither lambda below captures
    // it, so the work does not depend on the request still existing.
    auto begun = begin_login(services, request);
    // A refusal at this stage is the whole answer, and no worker is used.
    if (auto *refusal = std::get_if<Reply>(&begun)) {
        return std::move(*refusal);
    }
    // Both steps share the check and its result through shared pointers, which also keeps the
    // lambdas copyable, as std::function demands. `work` writes the result and `finish` reads it,
    // so they must run one after the other, never at once.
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
    Route{"POST", "/shifts", false, Access::Session, "pos:transactions", Body::Json, new_shift},
    Route{"POST", "/logout", false, Access::Session, nullptr, Body::None, logout},
    Route{"POST", "/logout-all", false, Access::Session, nullptr, Body::None, logout_all},
    Route{"GET", "/devices", false, Access::Session, "pos:access", Body::None, devices},
    Route{"DELETE", "/devices/", true, Access::Session, "pos:access", Body::None, revoke_device},
};

// A route path with a "*" segment against a request path: the segment it
// stands for (never empty), or nothing when the paths differ.
std::optional<std::string> wildcard_match(std::string_view pattern, std::string_view path) {
    const auto star = pattern.find('*');
    const std::string_view before = pattern.substr(0, star);
    const std::string_view after = pattern.substr(star + 1);
    // Requiring the path to be longer than both parts together rules out an empty segment and
    // keeps the two parts from overlapping: "/users//password" has 16 characters and is refused.
    if (path.size() <= before.size() + after.size() || path.substr(0, before.size()) != before ||
        path.substr(path.size() - after.size()) != after) {
        return std::nullopt;
    }
    const std::string_view segment = path.substr(before.size(), path.size() - before.size() - after.size());
    if (segment.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(segment);
}

// Collects in `allowed` the method of every route whose path fits, whatever the request's method.
// A null result with `allowed` filled therefore means a known path with the wrong method, and with
// it empty an unknown path. The loop does not stop at a match, so the last fitting route wins.
const Route *find_route(std::span<const Route> routes, const std::string &method, const std::string &path,
                        std::string &allowed, std::string &tail) {
    const Route *match = nullptr;
    for (const Route &route : routes) {
        std::optional<std::string> id;
        if (route.path.find('*') != std::string_view::npos) {
            id = wildcard_match(route.path, path);
        } else if (route.prefix) {
            // With "/devices/", the path "/devices/12" gives "12", while "/devices/" alone and
            // "/devices/1/2" do not fit.
            if (path.size() > route.path.size() && path.rfind(route.path, 0) == 0 &&
                path.find('/', route.path.size()) == std::string::npos) {
                id = path.substr(route.path.size());
            }
        } else if (path == route.path) {
            // An exact match has no id, but the empty string still marks the route as found.
            id = "";
        }
        if (!id) {
            continue;
        }
        allowed += allowed.empty() ? route.method : std::string(", ") + route.method;
        if (method == route.method) {
            match = &route;
            tail = *id;
        }
    }
    return match;
}

bool has_role_ability(const std::string &role, const char *ability) {
    // Managers may do everything on the owner's page but manage its accounts.
    return role == kOwnerRole || std::string_view(ability) != kManageUsers;
}

// The owner page's session from its cookie, never a bearer token or a
// terminal key; a change also needs the session's CSRF token.
std::optional<Reply> admit_owner(Services &services, const Route &route, Call &call) {
    Request &request = call.request;
    const auto token = request.cookie(kAdminCookie);
    const std::int64_t now = services.clock();
    if (token && !token->empty()) {
        // The store is asked by the token's hash, with the oldest last activity still accepted as
        // the limit, so a session idle for longer counts as signed out.
        call.admin = services.store.user_session_by_token(sha256(*token), now - kUserIdleSeconds);
    }
    if (!call.admin) {
        return Reply::error(http::kUnauthorized, "Sign in first.");
    }
    // The CSRF token is derived from the cookie's token on each request. The cookie is certain to
    // be there, since without it no session was looked up.
    call.admin->csrf = csrf_token(*token);
    if (request.method != "GET" && request.method != "HEAD") {
        const auto sent = request.header("X-CSRF-Token");
        if (!sent || !same_secret(*sent, call.admin->csrf)) {
            return Reply::error(http::kForbidden, "The request's CSRF token is missing or wrong. Reload the page.");
        }
    }
    if (route.ability != nullptr && !has_role_ability(call.admin->role, route.ability)) {
        return Reply::error(http::kForbidden, "Only the owner may do that.");
    }
    // Reached only after all checks, so a refused request does not prolong the session. Writing at
    // most once a minute means the stored time can lag by nearly that much.
    if (now - call.admin->last_active >= 60) {
        services.store.touch_user_session(call.admin->id, now);
    }
    request.admin = &*call.admin;
    return std::nullopt;
}

}  // namespace

std::span<const Route> api_routes() { return kApiRoutes; }

std::variant<Reply, std::unique_ptr<Call>> route_request(Services &services, std::span<const Route> routes,
                                                         const Exchange &exchange, const std::string &path) {
    // The Call lives on the heap so that the pointers from its request to its own sessions stay
    // valid when ownership is handed on.
    auto call = std::make_unique<Call>();
    Request &request = call->request;
    request.method = exchange.method();
    request.path = path;
    request.body = exchange.body();
    request.remote_host = exchange.remote_host();
    request.headers = exchange.headers();
    request.query = exchange.query();
    std::string allowed;
    // The Call keeps a pointer into `routes`, so the table has to outlive it.
    call->route = find_route(routes, request.method, path, allowed, request.path_tail);
    if (call->route == nullptr) {
        if (allowed.empty()) {
            return Reply::error(http::kNotFound, "Not found.");
        }
        Reply reply = Reply::error(http::kMethodNotAllowed, "This method is not allowed here.");
        reply.headers.emplace_back("Allow", allowed);
        return reply;
    }
    const Route &route = *call->route;
    if (route.access == Access::Owner) {
        if (auto refusal = admit_owner(services, route, *call)) {
            return std::move(*refusal);
        }
    } else if (route.access != Access::Public) {
        const auto token = request.bearer_token();
        if (token) {
            call->session = services.store.session_by_token(sha256(*token), services.clock());
        }
        // A token that matches no session is refused even where a session is optional. Only a
        // request with no token at all goes on there as anonymous, and its ability is then not
        // checked.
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

// The exception's text goes to the log only, and the client gets a general sentence. The length is
// passed along with `what` because a string_view need not end in a null character.
Reply internal_error(std::string_view what, const std::exception &error) {
    g_warning("%.*s failed: %s", static_cast<int>(what.size()), what.data(), error.what());
    return Reply::error(http::kInternalServerError, "The server could not complete the request.");
}

}  // namespace tarvik::backoffice
