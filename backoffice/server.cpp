#include "server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "security.hpp"

namespace tarvik::backoffice {
namespace {

constexpr std::string_view kApiRoot = "/api/v1";

enum class Access { Public, OptionalSession, Session };
// What the route reads of the body: nothing, or a JSON object parsed here,
// before the route runs (a malformed one is refused without running it).
enum class Body { None, Json };

struct Route {
    const char *method;
    std::string_view path;
    bool prefix;  // `path` ends in "/" and the rest of the request path is the id
    Access access;
    const char *ability;  // needed by the session, or nullptr
    Body body;
    Reply (*handler)(Services &, const Request &);
};

// The catalogue answers without a session: a terminal loads it right after
// activation, before any staff member has signed in.
constexpr std::array kApiRoutes{
    Route{"POST", "/auth/register-device", false, Access::Public, nullptr, Body::Json, register_device},
    Route{"POST", "/auth/device-activation", false, Access::Public, nullptr, Body::Json, activate_device},
    Route{"POST", "/auth/login", false, Access::Public, nullptr, Body::Json, login},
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

#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
constexpr std::string_view kTestRoot = "/_test";

constexpr std::array kTestRoutes{
    Route{"POST", "/faults", false, Access::Public, nullptr, Body::Json, test_add_fault},
    Route{"DELETE", "/faults", false, Access::Public, nullptr, Body::None, test_clear_faults},
    Route{"GET", "/sales", false, Access::Public, nullptr, Body::None, test_sales},
    Route{"POST", "/reset", false, Access::Public, nullptr, Body::None, test_reset},
    Route{"POST", "/pairing-code", false, Access::Public, nullptr, Body::None, test_pairing_code},
    Route{"POST", "/revoke-terminals", false, Access::Public, nullptr, Body::None, test_revoke_terminals},
};
#endif

template <size_t N>
const Route *find_route(const std::array<Route, N> &routes, const std::string &method, const std::string &path,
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

Request make_request(const Exchange &exchange, const std::string &route) {
    Request request;
    request.method = exchange.method();
    request.path = route;
    request.body = exchange.body();
    request.remote_host = exchange.remote_host();
    request.headers = exchange.headers();
    return request;
}

Reply not_found() { return Reply::error(http::kNotFound, "Not found."); }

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
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    if (config_.test_hooks) {
        faults_ = std::make_unique<FaultScript>();
        services_.faults = faults_.get();
    }
#endif
    std::string certificate;
    std::string key;
    if (!config_.tls_cert_path.empty() || !config_.tls_key_path.empty()) {
        for (const auto &[path, text] :
             {std::pair{&config_.tls_cert_path, &certificate}, {&config_.tls_key_path, &key}}) {
            g_autofree char *contents = nullptr;
            GError *raw_error = nullptr;
            const bool read = g_file_get_contents(path->c_str(), &contents, nullptr, &raw_error);
            ErrorPtr error(raw_error);
            if (!read) {
                throw std::runtime_error("cannot load the TLS certificate: " +
                                         std::string(error ? error->message : "unknown error"));
            }
            *text = contents;
        }
        tls_on_ = true;
    }
    ConnectionLimits limits = config_.connections;
    limits.max_body_bytes = config_.max_body_bytes;
    listener_ = std::make_unique<Listener>(
        limits, std::move(certificate), std::move(key), [this](const ExchangePtr &exchange) { handle(exchange); },
        [this](const Exchange &exchange, Reply &reply) { decorate(exchange, reply); });
}

// A sign-in waiting for its PIN check on a worker thread; the job outlives
// the server if the server goes first.
struct Server::PinJob {
    Server *server = nullptr;
    ExchangePtr exchange;
    PinCheck check;
    bool matches = false;

    ~PinJob() {
        if (server != nullptr) {
            server->pin_jobs_.erase(this);
        }
    }
};

Server::~Server() {
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    for (const guint timer : delayed_) {
        if (GSource *source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), timer)) {
            g_source_destroy(source);
        }
    }
#endif
    for (PinJob *job : pin_jobs_) {
        job->server = nullptr;
    }
    listener_.reset();
}

bool Server::listen(const std::string &host_text, guint port, GError **error) {
    // "[::1]" as written in URLs.
    const std::string host = host_text.size() > 2 && host_text.front() == '[' && host_text.back() == ']'
                                 ? host_text.substr(1, host_text.size() - 2)
                                 : host_text;
    ObjectRef<GInetAddress> address(host == "localhost" ? g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)
                                                        : g_inet_address_new_from_string(host.c_str()));
    if (!address) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "not an IP address: %s", host.c_str());
        return false;
    }
    if (!listener_->listen(address.get(), port, error)) {
        return false;
    }
    port_ = listener_->port();
    return true;
}

// Every answer: the CORS headers for an allowed browser origin (echoed, never
// "*"; no credentials are involved, tokens are bearer tokens).
void Server::decorate(const Exchange &exchange, Reply &reply) const {
    reply.headers.emplace_back("Vary", "Origin");
    const auto origin = exchange.header("Origin");
    if (origin && origin_allowed(*origin, config_.extra_origins)) {
        reply.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        reply.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
    }
}

void Server::handle(const ExchangePtr &exchange) {
    try {
        const std::string &path = exchange->path();
        const std::string &method = exchange->method();
        const bool is_api = path == kApiRoot || path.rfind(std::string(kApiRoot) + "/", 0) == 0;
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
        const bool is_test = faults_ && path.rfind(std::string(kTestRoot) + "/", 0) == 0;
#else
        const bool is_test = false;
#endif
        const auto origin = exchange->header("Origin");
        const bool origin_ok = !origin || origin_allowed(*origin, config_.extra_origins);

        if ((is_api || is_test) && !origin_ok) {
            exchange->reply(Reply::error(http::kForbidden, "This origin is not allowed."));
            return;
        }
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
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
        if (is_test) {
            exchange->reply(test_reply(*exchange, path.substr(kTestRoot.size())));
            return;
        }
#endif
        if (is_api) {
            handle_api(exchange, path.substr(kApiRoot.size()));
            return;
        }
        if (!config_.page_dir.empty() && (method == "GET" || method == "HEAD")) {
            exchange->reply(page_file(config_.page_dir, path));
            return;
        }
        exchange->reply(not_found());
    } catch (const std::exception &error) {
        g_warning("request failed: %s", error.what());
        exchange->reply(Reply::error(http::kInternalServerError, "The server could not complete the request."));
    }
}

void Server::handle_api(const ExchangePtr &exchange, const std::string &route) {
    const std::string &method = exchange->method();
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    if (faults_) {
        if (route == "/new-sale" && method == "POST") {
            const std::string &body = exchange->body();
            if (json_depth_within(body, kMaxJsonDepth)) {
                const Json parsed = Json::parse(body, nullptr, false);
                if (parsed.is_object()) {
                    if (const auto id = sale_transaction_id(parsed)) {
                        faults_->record_arrival(*id);
                    }
                }
            }
        }
        if (auto answer = faults_->take(method, route)) {
            if (answer->process) {
                Reply real = api_reply(*exchange, route);
                if (!answer->status && !answer->reset_connection) {  // the real answer, only late
                    answer->status = real.status;
                    answer->body = std::move(real.body);
                    answer->content_type = std::move(real.content_type);
                }
            }
            answer_scripted(exchange, route, std::move(*answer));
            return;
        }
    }
#endif
    if (route == "/auth/login" && method == "POST") {
        start_login(exchange, route);
        return;
    }
    exchange->reply(api_reply(*exchange, route));
}

// Argon2id takes a good fraction of a second by design; it runs on a worker
// thread so that sales from other terminals are not held up meanwhile.
void Server::start_login(const ExchangePtr &exchange, const std::string &route) {
    Request request = make_request(*exchange, route);
    if (auto refusal = parse_json_body(request)) {
        exchange->reply(*refusal);
        return;
    }
    auto begun = begin_login(services_, request);
    if (auto *refusal = std::get_if<Reply>(&begun)) {
        exchange->reply(*refusal);
        return;
    }
    auto job = std::make_unique<PinJob>();
    job->server = this;
    job->exchange = exchange;
    job->check = std::get<PinCheck>(std::move(begun));
    pin_jobs_.insert(job.get());

    // The job is freed here, on the server's thread, whichever thread drops the task last.
    const auto checked = +[](GObject *, GAsyncResult *, gpointer data) {
        const std::unique_ptr<PinJob> owned(static_cast<PinJob *>(data));
        PinJob *j = owned.get();
        if (j->server == nullptr) {
            return;
        }
        // Finished even when the terminal has gone, so the attempt still counts.
        Reply reply;
        try {
            reply = finish_login(j->server->services_, j->check, j->matches);
        } catch (const std::exception &error) {
            g_warning("sign-in failed: %s", error.what());
            reply = Reply::error(http::kInternalServerError, "The server could not complete the request.");
        }
        j->exchange->reply(std::move(reply));
    };
    PinJob *owned = job.release();
    GTask *task = g_task_new(nullptr, nullptr, checked, owned);
    g_task_set_task_data(task, owned, nullptr);
    g_task_run_in_thread(
        task, +[](GTask *t, gpointer, gpointer data, GCancellable *) {
            auto *j = static_cast<PinJob *>(data);
            j->matches = pin_matches(j->check);
            g_task_return_boolean(t, TRUE);
        });
    g_object_unref(task);
}

Reply Server::api_reply(const Exchange &exchange, const std::string &route) {
    Request request = make_request(exchange, route);
    std::string allowed;
    const Route *match = find_route(kApiRoutes, request.method, route, allowed);
    if (match == nullptr) {
        if (allowed.empty()) {
            return not_found();
        }
        Reply reply = Reply::error(http::kMethodNotAllowed, "This method is not allowed here.");
        reply.headers.emplace_back("Allow", allowed);
        return reply;
    }
    if (match->prefix) {
        request.path_tail = route.substr(match->path.size());
    }
    std::optional<Session> session;
    if (match->access != Access::Public) {
        const auto token = request.bearer_token();
        if (token) {
            session = store_.session_by_token(sha256(*token), wall_clock());
        }
        if (!session && (token || match->access == Access::Session)) {
            return Reply::error(http::kUnauthorized, "Unauthenticated.");
        }
        if (session) {
            if (match->ability != nullptr && !has_ability(session->abilities, match->ability)) {
                return Reply::error(http::kForbidden, "This session may not do that.");
            }
            // Last activity is kept to the minute: a write per request would
            // double the commits of every sale.
            if (wall_clock() - session->last_active >= 60) {
                store_.touch_session(session->id, request.remote_host, wall_clock());
            }
            request.session = &*session;
        }
    }
    if (match->body == Body::Json) {
        if (auto refusal = parse_json_body(request)) {
            return *refusal;
        }
    }
    Reply reply = match->handler(services_, request);
    return reply;
}

#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
Reply Server::test_reply(const Exchange &exchange, const std::string &route) {
    Request request = make_request(exchange, route);
    std::string allowed;
    const Route *match = find_route(kTestRoutes, request.method, route, allowed);
    if (match == nullptr) {
        return allowed.empty() ? not_found()
                               : Reply::error(http::kMethodNotAllowed, "This method is not allowed here.");
    }
    if (match->body == Body::Json) {
        if (auto refusal = parse_json_body(request)) {
            return *refusal;
        }
    }
    return match->handler(services_, request);
}

// A delay holds only this answer: the connection waits while the others are served.
void Server::answer_scripted(const ExchangePtr &exchange, const std::string &route, ScriptedAnswer answer) {
    if (answer.delay_ms == 0) {
        finish_scripted(*exchange, route, answer);
        return;
    }
    struct Delayed {
        Server *server;
        ExchangePtr exchange;
        std::string route;
        ScriptedAnswer answer;
        guint timer = 0;
    };
    auto *delayed = new Delayed{this, exchange, route, std::move(answer)};
    // On the server's own main context, like every other source of it.
    GSource *timer = g_timeout_source_new(delayed->answer.delay_ms);
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
            auto *d = static_cast<Delayed *>(data);
            d->server->delayed_.erase(d->timer);
            try {
                d->server->finish_scripted(*d->exchange, d->route, d->answer);
            } catch (const std::exception &error) {
                g_warning("delayed request failed: %s", error.what());
                d->exchange->reply(
                    Reply::error(http::kInternalServerError, "The server could not complete the request."));
            }
            return G_SOURCE_REMOVE;
        },
        delayed, +[](gpointer data) { std::unique_ptr<Delayed>(static_cast<Delayed *>(data)); });
    delayed->timer = g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
    delayed_.insert(delayed->timer);
}

void Server::finish_scripted(Exchange &exchange, const std::string &route, const ScriptedAnswer &answer) {
    if (answer.reset_connection) {
        exchange.drop();
        return;
    }
    if (!answer.status) {
        exchange.reply(api_reply(exchange, route));
        return;
    }
    Reply reply;
    reply.status = *answer.status;
    reply.content_type = answer.content_type;
    if (answer.body) {
        reply.body = *answer.body;
    } else if (*answer.status >= 200 && *answer.status < 300) {
        reply.body = R"({"success":true})";
    } else {
        reply.body = Json{{"success", false}, {"message", "Scripted failure."}}.dump();
    }
    exchange.reply(reply);
}
#endif

}  // namespace tarvik::backoffice
