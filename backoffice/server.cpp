/*
 * Joins the HTTP listener to the routes. The listener passes each exchange to handle, which sorts
 * it by path into owner API, test hooks, terminal API, owner page or static files, and passes each
 * reply through decorate. API requests go through route_request, which yields a refusal or a Call,
 * and run carries out the Call either at once or on a worker thread. Store, limiters and services
 * belong to the server's thread; a worker touches just its own job, and its result is finished
 * back on the server's thread.
 */
#include "server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "routes/admin_page.hpp"
#include "routes/admin_routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice {
namespace {

constexpr std::string_view kApiRoot = "/api/v1";

// Matches whole path segments, so "/api/v1/x" is under "/api/v1" but "/api/v10" is not.
bool under(std::string_view path, std::string_view root) {
    return path == root ||
           (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
}

// A browser's request from another site: its Origin names another host (or
// port) than the one it was sent to. The owner page's session is a cookie,
// so its API answers its own page only.
bool cross_site(const Exchange &exchange) {
    const auto origin = exchange.header("Origin");
    // Clients that are not browsers send no Origin, and browsers leave it out of some same-site
    // requests, so its absence is not a refusal.
    if (!origin) {
        return false;
    }
    const auto host = exchange.header("Host");
    const auto scheme_end = origin->find("://");
    // An Origin of "null" has no "://" and counts as another site, as does a request without a
    // Host. The scheme itself is not compared.
    return !host || scheme_end == std::string::npos || origin->substr(scheme_end + 3) != *host;
}

}  // namespace

std::int64_t wall_clock() { return g_get_real_time() / G_USEC_PER_SEC; }

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      store_(config_.db_path),
      catalogue_(store_),
      // The terminal's keys sit under the PIN limiter's prefix, so clearing
      // that limiter clears both.
      // Five wrong PINs lock a staff member out for a minute, doubling up to
      // a quarter of an hour; the third lockout in a day holds them until
      // `staff unlock`.
      pin_failures_(store_, kPinLimiterPrefix, {5, 60, 15 * 60, 3}),
      terminal_pin_failures_(store_, std::string(kPinLimiterPrefix) + "terminal:", {20, 60, 15 * 60, 0}),
      pairing_failures_(store_, "pairing:", {10, 60, 15 * 60, 0}),
      pairing_network_failures_(store_, "pairing-net:", {30, 60, 15 * 60, 0}),
      services_{store_,
                pin_failures_,
                terminal_pin_failures_,
                pairing_failures_,
                pairing_network_failures_,
                pin_checks_,
                config_.session_seconds,
                config_.pairing_code_seconds,
                wall_clock,
                catalogue_} {
    services_.imports = &imports_;
    services_.db_target = config_.db_path;
    services_.scratch_dir = config_.scratch_dir;
    // The hooks get routing and running as callbacks, so a scripted test can hold back or replace
    // an answer and still use the real path. The callbacks capture this, so the hooks must not
    // outlive the server. hooks_ can be empty, and handle checks for that.
    hooks_ = make_test_hooks(config_.test_hooks, services_,
                             {[this](const Exchange &exchange, const std::string &route) {
                                  return route_request(services_, api_routes(), exchange, route);
                              },
                              [this](std::unique_ptr<Call> call, std::function<void(Reply)> done) {
                                  run(std::move(call), std::move(done));
                              }});
    std::string certificate;
    std::string key;
    // One path is enough to ask for TLS. The other is then read as an empty path, which fails, so
    // a half-configured server throws here instead of serving plain HTTP.
    if (!config_.tls_cert_path.empty() || !config_.tls_key_path.empty()) {
        for (const auto &[path, text] :
             {std::pair{&config_.tls_cert_path, &certificate}, {&config_.tls_key_path, &key}}) {
            g_autofree char *contents = nullptr;
            GError *raw_error = nullptr;
            const bool read = g_file_get_contents(path->c_str(), &contents, nullptr, &raw_error);
            // Takes over the GError at once, so it is freed on the throw below too.
            ErrorPtr error(raw_error);
            if (!read) {
                throw std::runtime_error("cannot load the TLS certificate: " +
                                         std::string(error ? error->message : "unknown error"));
            }
            *text = contents;
        }
        tls_on_ = true;
        services_.tls = true;
    }
    ConnectionLimits limits = config_.connections;
    limits.max_body_bytes = config_.max_body_bytes;
    // The product upload gets its own, separate body limit, so the general one need not be raised
    // for other routes.
    limits.body_allowances.push_back({"POST", kProductUploadPath, kMaxProductUploadBytes});
    // Built last because its callbacks use the services and hooks set up above.
    listener_ = std::make_unique<Listener>(
        limits, std::move(certificate), std::move(key), [this](const ExchangePtr &exchange) { handle(exchange); },
        [this](const Exchange &exchange, Reply &reply) { decorate(exchange, reply); });
}

// A request's slow part under way on a worker thread; the job outlives the
// server if the server goes first.
struct Server::WorkerJob {
    // Null once the server is gone. Code that finishes a job checks this before touching the
    // server.
    Server *server = nullptr;
    Deferred deferred;
    std::function<void(Reply)> done;

    ~WorkerJob() {
        // Takes itself off the server's list, so ~Server does not meet a pointer to a freed job.
        if (server != nullptr) {
            server->jobs_.erase(this);
        }
    }
};

// Jobs still running are cut loose first: they finish later, see the null pointer and free
// themselves without a reply. Hooks and listener go next, while the services their callbacks refer
// to still exist.
Server::~Server() {
    for (WorkerJob *job : jobs_) {
        job->server = nullptr;
    }
    hooks_.reset();
    listener_.reset();
}

bool Server::listen(const std::string &host_text, guint port, GError **error) {
    // "[::1]" as written in URLs.
    const std::string host = host_text.size() > 2 && host_text.front() == '[' && host_text.back() == ']'
                                 ? host_text.substr(1, host_text.size() - 2)
                                 : host_text;
    // Names are not resolved. "localhost" stands for the IPv4 loopback, and other host names fail
    // as no IP address.
    ObjectRef<GInetAddress> address(host == "localhost" ? g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)
                                                        : g_inet_address_new_from_string(host.c_str()));
    if (!address) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "not an IP address: %s", host.c_str());
        return false;
    }
    if (!listener_->listen(address.get(), port, error)) {
        return false;
    }
    // Read back from the listener rather than copied from the argument, and left unchanged when
    // listening fails.
    port_ = listener_->port();
    return true;
}

// Every answer: the CORS headers for an allowed browser origin (echoed, never
// "*"; no credentials are involved, tokens are bearer tokens).
void Server::decorate(const Exchange &exchange, Reply &reply) const {
    // Sent even without an Origin, so a cache does not hand an answer made for one origin to
    // another.
    reply.headers.emplace_back("Vary", "Origin");
    const auto origin = exchange.header("Origin");
    if (origin && origin_allowed(*origin, config_.extra_origins)) {
        reply.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        // Without this a browser hides Retry-After from the page's script.
        reply.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
    }
}

void Server::handle(const ExchangePtr &exchange) {
    try {
        const std::string &path = exchange->path();
        const std::string &method = exchange->method();
        const bool is_api = under(path, kApiRoot);
        // Comes first because the owner API has its own origin rule and takes no part in CORS or
        // the test hooks, so extra_origins does not open it to other sites.
        if (under(path, kAdminApiRoot)) {
            handle_admin(exchange);
            return;
        }
        const bool is_test = hooks_ && hooks_->owns(path);
        const auto origin = exchange->header("Origin");
        const bool origin_ok = !origin || origin_allowed(*origin, config_.extra_origins);

        // Stands before the OPTIONS branch, so a preflight from a refused origin gets 403 as well.
        // Pages and static files are not held to this check.
        if ((is_api || is_test) && !origin_ok) {
            exchange->reply(Reply::error(http::kForbidden, "This origin is not allowed."));
            return;
        }
        // Answered here for any remaining path, existing or not. The CORS permissions are added
        // just for API and test paths, and just when the browser asks for a method.
        if (method == "OPTIONS") {
            Reply preflight;
            preflight.status = http::kNoContent;
            preflight.headers = {{"Allow", "GET, POST, DELETE, OPTIONS"}};
            if ((is_api || is_test) && exchange->header("Access-Control-Request-Method")) {
                preflight.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
                preflight.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
                preflight.headers.emplace_back("Access-Control-Max-Age", "600");
            }
            exchange->reply(preflight);
            return;
        }
        if (is_test) {
            hooks_->handle_own(exchange);
            return;
        }
        if (is_api) {
            // What is left keeps its leading slash: "/api/v1/shifts" becomes "/shifts", and the
            // bare root becomes an empty route.
            const std::string route = path.substr(kApiRoot.size());
            if (hooks_) {
                hooks_->handle_api(exchange, route);
                return;
            }
            Routed routed = route_request(services_, api_routes(), *exchange, route);
            if (auto *refusal = std::get_if<Reply>(&routed)) {
                exchange->reply(std::move(*refusal));
                return;
            }
            // The callback holds its own ExchangePtr, since a worker route replies after handle
            // has returned.
            run(std::get<std::unique_ptr<Call>>(std::move(routed)),
                [exchange](Reply reply) { exchange->reply(std::move(reply)); });
            return;
        }
        if (admin_page_path(path)) {
            if (method == "GET" || method == "HEAD") {
                exchange->reply(admin_page_file(path));
            } else {
                Reply refusal = Reply::error(http::kMethodNotAllowed, "Method not allowed.");
                refusal.headers.emplace_back("Allow", "GET, HEAD");
                exchange->reply(std::move(refusal));
            }
            return;
        }
        // Other methods, and servers without a page directory, fall through to the 404.
        if (!config_.page_dir.empty() && (method == "GET" || method == "HEAD")) {
            exchange->reply(page_file(config_.page_dir, path));
            return;
        }
        exchange->reply(Reply::error(http::kNotFound, "Not found."));
    } catch (const std::exception &error) {
        // Covers what runs before handle returns. A worker's finishing step happens later and has
        // its own catch in run.
        exchange->reply(internal_error("request", error));
    }
}

void Server::handle_admin(const ExchangePtr &exchange) {
    if (cross_site(*exchange)) {
        exchange->reply(Reply::error(http::kForbidden, "This origin is not allowed."));
        return;
    }
    Routed routed = route_request(services_, admin_routes(), *exchange, exchange->path().substr(kAdminApiRoot.size()));
    if (auto *refusal = std::get_if<Reply>(&routed)) {
        exchange->reply(std::move(*refusal));
        return;
    }
    run(std::get<std::unique_ptr<Call>>(std::move(routed)),
        [exchange](Reply reply) { exchange->reply(std::move(reply)); });
}

// Calls done once for each outcome, except when the server is destroyed before a worker job ends;
// then done is not called.
void Server::run(std::unique_ptr<Call> call, std::function<void(Reply)> done) {
    const Route &route = *call->route;
    if (route.worker == nullptr) {
        done(route.handler(services_, call->request));
        return;
    }
    // The first part runs here on the server's thread and may still refuse, so no thread is used
    // for a request that fails its checks.
    auto begun = route.worker(services_, call->request);
    if (auto *refusal = std::get_if<Reply>(&begun)) {
        done(std::move(*refusal));
        return;
    }
    auto job = std::make_unique<WorkerJob>();
    job->server = this;
    // The Call and its request are freed when run returns, so the Deferred must own whatever its
    // work needs.
    job->deferred = std::get<Deferred>(std::move(begun));
    job->done = std::move(done);
    jobs_.insert(job.get());

    // The job is freed here, on the server's thread, whichever thread drops the task last.
    const auto finished = +[](GObject *, GAsyncResult *, gpointer data) {
        const std::unique_ptr<WorkerJob> owned(static_cast<WorkerJob *>(data));
        // The server went first: nothing may be finished or answered, and the job is freed on
        // return.
        if (owned->server == nullptr) {
            return;
        }
        Reply reply;
        try {
            // Back on the server's thread, so this part may use the store and other services,
            // which the work itself may not.
            reply = owned->deferred.finish(owned->server->services_);
        } catch (const std::exception &error) {
            reply = internal_error("request", error);
        }
        owned->done(std::move(reply));
    };
    // Ownership passes to the finished callback through the raw pointer. The task data is the same
    // pointer with no free function, as a second owner would free the job twice.
    WorkerJob *owned = job.release();
    GTask *task = g_task_new(nullptr, nullptr, finished, owned);
    g_task_set_task_data(task, owned, nullptr);
    g_task_run_in_thread(
        task, +[](GTask *t, gpointer, gpointer data, GCancellable *) {
            static_cast<WorkerJob *>(data)->deferred.work();
            // The value is not read; it only signals the end of the work and brings the finished
            // callback about.
            g_task_return_boolean(t, TRUE);
        });
    // Drops this function's reference. GLib holds its own until the callback has run.
    g_object_unref(task);
}

}  // namespace tarvik::backoffice
