#include "server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "security.hpp"

namespace tarvik::backoffice {
namespace {

constexpr std::string_view kApiRoot = "/api/v1";
constexpr std::string_view kTestRoot = "/_test";

enum class Access { Public, OptionalSession, Session };

struct Route {
    const char *method;
    std::string_view path;
    bool prefix;  // `path` ends in "/" and the rest of the request path is the id
    Access access;
    const char *ability;  // needed by the session, or nullptr
    Reply (*handler)(Services &, const Request &);
};

// The catalogue answers without a session: a terminal loads it right after
// activation, before any staff member has signed in.
constexpr std::array kApiRoutes{
    Route{"POST", "/auth/register-device", false, Access::Public, nullptr, register_device},
    Route{"POST", "/auth/device-activation", false, Access::Public, nullptr, activate_device},
    Route{"POST", "/auth/login", false, Access::Public, nullptr, login},
    Route{"GET", "/auth/verify", false, Access::Session, nullptr, verify},
    Route{"GET", "/me", false, Access::Session, nullptr, me},
    Route{"GET", "/products/all", false, Access::OptionalSession, nullptr, products},
    Route{"GET", "/staffs/all", false, Access::Session, "pos:access", staffs},
    Route{"POST", "/new-sale", false, Access::Session, "pos:transactions", new_sale},
    Route{"POST", "/logout", false, Access::Session, nullptr, logout},
    Route{"POST", "/logout-all", false, Access::Session, nullptr, logout_all},
    Route{"GET", "/devices", false, Access::Session, "pos:access", devices},
    Route{"DELETE", "/devices/", true, Access::Session, "pos:access", revoke_device},
};

constexpr std::array kTestRoutes{
    Route{"POST", "/faults", false, Access::Public, nullptr, test_add_fault},
    Route{"DELETE", "/faults", false, Access::Public, nullptr, test_clear_faults},
    Route{"GET", "/sales", false, Access::Public, nullptr, test_sales},
    Route{"POST", "/reset", false, Access::Public, nullptr, test_reset},
    Route{"POST", "/pairing-code", false, Access::Public, nullptr, test_pairing_code},
    Route{"POST", "/revoke-terminals", false, Access::Public, nullptr, test_revoke_terminals},
};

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

Request make_request(SoupServerMessage *message, const std::string &route) {
    Request request;
    request.message = message;
    request.method = soup_server_message_get_method(message);
    request.path = route;
    SoupMessageBody *body = soup_server_message_get_request_body(message);
    if (body != nullptr && body->data != nullptr) {
        request.body = std::string_view(body->data, static_cast<size_t>(body->length));
    }
    const char *host = soup_server_message_get_remote_host(message);
    request.remote_host = host != nullptr ? host : "";
    return request;
}

Reply not_found() { return Reply::error(SOUP_STATUS_NOT_FOUND, "Not found."); }

}  // namespace

std::int64_t wall_clock() { return g_get_real_time() / G_USEC_PER_SEC; }

// A scripted answer waiting out its delay.
struct Server::Delayed {
    Server *server = nullptr;
    ObjectRef<SoupServerMessage> message;
    std::string route;
    ScriptedAnswer answer;
    gulong disconnected_handler = 0;
    bool disconnected = false;
    GSource *source = nullptr;

    ~Delayed() {
        if (disconnected_handler != 0) {
            g_signal_handler_disconnect(message.get(), disconnected_handler);
        }
    }
};

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      store_(config_.db_path),
      // The terminal's keys sit under the PIN limiter's prefix, so clearing
      // that limiter clears both.
      pin_failures_(store_, "pin:", 5, 60, 15 * 60),
      terminal_pin_failures_(store_, "pin:terminal:", 20, 60, 15 * 60),
      pairing_failures_(store_, "pairing:", 10, 60, 15 * 60),
      faults_(config_.test_hooks ? std::make_unique<FaultScript>() : nullptr),
      services_{store_,        pin_failures_,           terminal_pin_failures_,       pairing_failures_, pin_checks_,
                faults_.get(), config_.session_seconds, config_.pairing_code_seconds, wall_clock},
      server_(soup_server_new("server-header", "tarvik-backoffice ", nullptr)) {
    soup_server_add_early_handler(server_.get(), nullptr, on_early_request, this, nullptr);
    soup_server_add_handler(server_.get(), nullptr, on_request, this, nullptr);
    ObjectRef<GTlsCertificate> certificate;
    if (!config_.tls_cert_path.empty() || !config_.tls_key_path.empty()) {
        GError *raw_error = nullptr;
        certificate.reset(
            g_tls_certificate_new_from_files(config_.tls_cert_path.c_str(), config_.tls_key_path.c_str(), &raw_error));
        ErrorPtr error(raw_error);
        if (!certificate) {
            throw std::runtime_error("cannot load the TLS certificate: " +
                                     std::string(error ? error->message : "unknown error"));
        }
        tls_on_ = true;
    }
    listener_ = std::make_unique<Listener>(server_.get(), config_.connections, certificate.get());
}

// A sign-in waiting for its PIN check on a worker thread. The message is
// paused meanwhile; the job outlives the server if the server goes first.
struct Server::PinJob {
    Server *server = nullptr;
    ObjectRef<SoupServerMessage> message;
    PinCheck check;
    bool matches = false;
    bool disconnected = false;
    gulong disconnected_handler = 0;

    ~PinJob() {
        if (disconnected_handler != 0) {
            g_signal_handler_disconnect(message.get(), disconnected_handler);
        }
        if (server != nullptr) {
            server->pin_jobs_.erase(this);
        }
    }
};

Server::~Server() {
    for (GSource *source : std::set<GSource *>(delayed_)) {
        g_source_destroy(source);
    }
    for (PinJob *job : pin_jobs_) {
        job->server = nullptr;
    }
    soup_server_disconnect(server_.get());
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

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// A Content-Length that libsoup would wait on for ever: not a plain decimal
// number, too long to be real, or several that disagree.
bool content_length_malformed(SoupMessageHeaders *headers) {
    const char *list = soup_message_headers_get_list(headers, "Content-Length");
    if (list == nullptr) {
        return false;
    }
    std::string first;
    std::string_view rest(list);
    while (true) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (item.empty() || item.size() > 15 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
        if (first.empty()) {
            first = item;
        } else if (item != first) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(comma + 1);
    }
}

// libsoup would go on reading a body whose length it cannot know before it
// sends any answer, so the answer is written here and the connection closed.
void answer_and_close(SoupServerMessage *message, const Reply &reply) {
    ObjectRef<GIOStream> stream(soup_server_message_steal_connection(message));
    if (!stream) {
        return;
    }
    const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + soup_status_get_phrase(reply.status) +
                             "\r\nContent-Type: " + reply.content_type +
                             "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                             "\r\nConnection: close\r\n\r\n" + reply.body;
    GOutputStream *out = g_io_stream_get_output_stream(stream.get());
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(stream.get(), nullptr, nullptr);
}

std::size_t header_bytes(SoupMessageHeaders *headers) {
    std::size_t total = 0;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name = nullptr;
    const char *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        total += std::strlen(name) + std::strlen(value) + 4;
    }
    return total;
}

}  // namespace

void Server::on_early_request(SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer self) {
    auto *server = static_cast<Server *>(self);
    SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
    // Refused before the body is read, so an oversized body never fills
    // memory and a body of no knowable length is never waited for. The
    // connection closes after the answer: where the next request would
    // start is unknown.
    std::optional<Reply> refusal;
    const bool has_length = soup_message_headers_get_one(headers, "Content-Length") != nullptr;
    const bool has_coding = soup_message_headers_get_one(headers, "Transfer-Encoding") != nullptr;
    if (header_bytes(headers) > kMaxHeaderBytes) {
        refusal = Reply::error(431, "The request headers are too large.");
    } else if (content_length_malformed(headers) || (has_length && has_coding)) {
        answer_and_close(message, Reply::error(SOUP_STATUS_BAD_REQUEST, "The request body's length is malformed."));
        return;
    } else if (has_coding) {
        refusal = Reply::error(SOUP_STATUS_LENGTH_REQUIRED, "Send the request body with a Content-Length.");
    } else if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
               soup_message_headers_get_content_length(headers) >
                   static_cast<goffset>(server->config_.max_body_bytes)) {
        refusal = Reply::error(SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "The request body is too large.");
    }
    if (refusal) {
        server->apply_cors(message);
        refusal->headers.emplace_back("Connection", "close");
        send_reply(message, *refusal);
    }
}

void Server::on_request(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *, gpointer self) {
    auto *server = static_cast<Server *>(self);
    try {
        server->handle(message, path != nullptr ? path : "/");
    } catch (const std::exception &error) {
        g_warning("request failed: %s", error.what());
        send_reply(message,
                   Reply::error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "The server could not complete the request."));
    }
}

// Sets the CORS answer headers; false when the request comes from a browser
// origin that is not allowed.
bool Server::apply_cors(SoupServerMessage *message) {
    SoupMessageHeaders *response = soup_server_message_get_response_headers(message);
    soup_message_headers_append(response, "Vary", "Origin");
    const char *origin = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
    if (origin == nullptr) {
        return true;
    }
    if (!origin_allowed(origin, config_.extra_origins)) {
        return false;
    }
    // The origin is echoed, never "*"; no credentials are involved (bearer tokens).
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", origin);
    soup_message_headers_replace(response, "Access-Control-Expose-Headers", "Retry-After");
    return true;
}

void Server::handle(SoupServerMessage *message, const std::string &path) {
    const std::string method = soup_server_message_get_method(message);
    const bool is_api = path == kApiRoot || path.rfind(std::string(kApiRoot) + "/", 0) == 0;
    const bool is_test = faults_ && path.rfind(std::string(kTestRoot) + "/", 0) == 0;
    const bool origin_ok = apply_cors(message);

    if ((is_api || is_test) && !origin_ok) {
        send_reply(message, Reply::error(SOUP_STATUS_FORBIDDEN, "This origin is not allowed."));
        return;
    }
    if (method == SOUP_METHOD_OPTIONS) {
        Reply preflight;
        preflight.status = SOUP_STATUS_NO_CONTENT;
        preflight.headers = {{"Allow", "GET, POST, DELETE, OPTIONS"}};
        if ((is_api || is_test) && soup_message_headers_get_one(soup_server_message_get_request_headers(message),
                                                                "Access-Control-Request-Method") != nullptr) {
            preflight.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
            preflight.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
            preflight.headers.emplace_back("Access-Control-Max-Age", "600");
        }
        send_reply(message, preflight);
        return;
    }
    if (is_test) {
        send_reply(message, test_reply(message, path.substr(kTestRoot.size())));
        return;
    }
    if (is_api) {
        handle_api(message, path.substr(kApiRoot.size()));
        return;
    }
    if (!config_.page_dir.empty() && (method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD)) {
        send_reply(message, page_file(config_.page_dir, path));
        return;
    }
    send_reply(message, not_found());
}

void Server::handle_api(SoupServerMessage *message, const std::string &route) {
    if (faults_) {
        const std::string method = soup_server_message_get_method(message);
        if (route == "/new-sale" && method == SOUP_METHOD_POST) {
            const Request request = make_request(message, route);
            if (json_depth_within(request.body, kMaxJsonDepth)) {
                const Json body = Json::parse(request.body, nullptr, false);
                if (body.is_object()) {
                    if (const auto id = sale_transaction_id(body)) {
                        faults_->record_arrival(*id);
                    }
                }
            }
        }
        if (auto answer = faults_->take(method, route)) {
            if (answer->process) {
                Reply real = api_reply(message, route);
                if (!answer->status && !answer->reset_connection) {  // the real answer, only late
                    answer->status = real.status;
                    answer->body = std::move(real.body);
                    answer->content_type = std::move(real.content_type);
                }
            }
            answer_scripted(message, route, std::move(*answer));
            return;
        }
    }
    if (route == "/auth/login" && std::string_view(soup_server_message_get_method(message)) == SOUP_METHOD_POST) {
        start_login(message, route);
        return;
    }
    send_reply(message, api_reply(message, route));
}

// Argon2id takes a good fraction of a second by design; it runs on a worker
// thread so that sales from other terminals are not held up meanwhile.
void Server::start_login(SoupServerMessage *message, const std::string &route) {
    auto begun = begin_login(services_, make_request(message, route));
    if (auto *refusal = std::get_if<Reply>(&begun)) {
        send_reply(message, *refusal);
        return;
    }
    auto job = std::make_unique<PinJob>();
    job->server = this;
    job->message = share(message);
    job->check = std::get<PinCheck>(std::move(begun));
    job->disconnected_handler = g_signal_connect_swapped(
        message, "disconnected", G_CALLBACK(+[](PinJob *j) { j->disconnected = true; }), job.get());
    pin_jobs_.insert(job.get());
    soup_server_message_pause(message);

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
            reply = Reply::error(SOUP_STATUS_INTERNAL_SERVER_ERROR, "The server could not complete the request.");
        }
        if (!j->disconnected) {
            send_reply(j->message.get(), reply);
            soup_server_message_unpause(j->message.get());
        }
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

Reply Server::api_reply(SoupServerMessage *message, const std::string &route) {
    Request request = make_request(message, route);
    std::string allowed;
    const Route *match = find_route(kApiRoutes, request.method, route, allowed);
    if (match == nullptr) {
        if (allowed.empty()) {
            return not_found();
        }
        Reply reply = Reply::error(SOUP_STATUS_METHOD_NOT_ALLOWED, "This method is not allowed here.");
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
            return Reply::error(SOUP_STATUS_UNAUTHORIZED, "Unauthenticated.");
        }
        if (session) {
            if (match->ability != nullptr && !has_ability(session->abilities, match->ability)) {
                return Reply::error(SOUP_STATUS_FORBIDDEN, "This session may not do that.");
            }
            // Last activity is kept to the minute: a write per request would
            // double the commits of every sale.
            if (wall_clock() - session->last_active >= 60) {
                store_.touch_session(session->id, request.remote_host, wall_clock());
            }
            request.session = &*session;
        }
    }
    Reply reply = match->handler(services_, request);
    return reply;
}

Reply Server::test_reply(SoupServerMessage *message, const std::string &route) {
    const Request request = make_request(message, route);
    std::string allowed;
    const Route *match = find_route(kTestRoutes, request.method, route, allowed);
    if (match == nullptr) {
        return allowed.empty() ? not_found()
                               : Reply::error(SOUP_STATUS_METHOD_NOT_ALLOWED, "This method is not allowed here.");
    }
    return match->handler(services_, request);
}

void Server::answer_scripted(SoupServerMessage *message, const std::string &route, ScriptedAnswer answer) {
    if (answer.delay_ms == 0) {
        finish_scripted(message, route, answer);
        return;
    }
    soup_server_message_pause(message);
    auto owned = std::make_unique<Delayed>();
    owned->server = this;
    owned->message = share(message);
    owned->route = route;
    owned->answer = std::move(answer);
    Delayed *delayed = owned.release();  // freed by the source's destroy notify
    delayed->disconnected_handler = g_signal_connect_swapped(
        message, "disconnected", G_CALLBACK(+[](Delayed *d) { d->disconnected = true; }), delayed);
    GSource *source = g_timeout_source_new(delayed->answer.delay_ms);
    delayed->source = source;
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            auto *d = static_cast<Delayed *>(data);
            d->server->delayed_.erase(d->source);
            if (!d->disconnected) {
                SoupServerMessage *m = d->message.get();
                try {
                    d->server->finish_scripted(m, d->route, d->answer);
                } catch (const std::exception &error) {
                    g_warning("delayed request failed: %s", error.what());
                    send_reply(m, Reply::error(SOUP_STATUS_INTERNAL_SERVER_ERROR,
                                               "The server could not complete the request."));
                }
                if (!d->answer.reset_connection) {
                    soup_server_message_unpause(m);
                }
            }
            return G_SOURCE_REMOVE;
        },
        delayed, +[](gpointer data) { std::unique_ptr<Delayed>(static_cast<Delayed *>(data)); });
    delayed_.insert(source);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

void Server::finish_scripted(SoupServerMessage *message, const std::string &route, const ScriptedAnswer &answer) {
    if (answer.reset_connection) {
        GIOStream *stream = soup_server_message_steal_connection(message);
        if (stream != nullptr) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }
        return;
    }
    if (!answer.status) {
        send_reply(message, api_reply(message, route));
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
    send_reply(message, reply);
}

}  // namespace tarvik::backoffice
