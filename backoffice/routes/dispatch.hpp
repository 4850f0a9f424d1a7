#pragma once
// From a request to its route: the route tables' shape, and the checks every
// route shares (method, session, ability, body), made once before it runs.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "listener.hpp"
#include "routes/routes.hpp"

namespace tarvik::backoffice {

// Owner: a signed-in session of the owner's page (its cookie), any role; a
// change (not GET/HEAD) also carries the session's X-CSRF-Token.
enum class Access { Public, OptionalSession, Session, Owner };
// What the route reads of the body: nothing, or a JSON object parsed before
// the route runs (a malformed one is refused without running it).
enum class Body { None, Json };

// The slow part of an answer: `work` runs on a worker thread, then `finish`
// on the loop with what it found.
struct Deferred {
    std::function<void()> work;
    std::function<Reply(Services &)> finish;
};

struct Route {
    const char *method;
    std::string_view path;
    // `path` ends in "/" and the rest of the request path is the id. Either
    // way a "*" segment of `path` ("/users/*/password") matches any one
    // segment, which is the id (request.path_tail).
    bool prefix;
    Access access;
    const char *ability;  // needed by the session (under /admin/api: by the account's role), or nullptr
    Body body;
    // The answer, on the loop...
    Reply (*handler)(Services &, const Request &);
    // ...or, where it takes long by design, on a worker: the connection waits meanwhile.
    std::variant<Reply, Deferred> (*worker)(Services &, const Request &) = nullptr;
};

// A request that passed its route's checks, ready to run.
struct Call {
    const Route *route = nullptr;
    Request request;
    std::optional<Session> session;    // what request.session points to
    std::optional<UserSession> admin;  // what request.admin points to
};

// The routes under /api/v1.
std::span<const Route> api_routes();

// The route of `path` (below the table's root) in `routes`, with its session
// and parsed body; or the refusal: 404, 405 with Allow, 401, 403, 400/422.
std::variant<Reply, std::unique_ptr<Call>> route_request(Services &services, std::span<const Route> routes,
                                                         const Exchange &exchange, const std::string &path);

// One internal-error answer for every place a route's exception is caught.
Reply internal_error(std::string_view what, const std::exception &error);

}  // namespace tarvik::backoffice
