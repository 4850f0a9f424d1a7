#include "listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "daemon_run.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace {

constexpr int kBacklog = 128;
// Deadlines are compared with the clock at this interval, so a connection may outlive its deadline
// by about half a second.
constexpr unsigned kSweepMs = 500;
constexpr std::int64_t kWarningEverySeconds = 60;

// Monotonic, so setting the wall clock neither expires nor prolongs a deadline;
// g_source_set_ready_time() counts on this same clock.
std::int64_t now_us() { return g_get_monotonic_time(); }
// Widened before the multiplication: 5000 seconds is 5,000,000,000 microseconds, which no longer
// fits in 32 bits.
std::int64_t seconds_us(unsigned seconds) { return static_cast<std::int64_t>(seconds) * G_USEC_PER_SEC; }

// A quarter of the descriptor limit, leaving the rest to the database, the
// log and the PIN workers; never fewer than 16.
std::size_t default_max_connections() {
    rlimit limit{};
    // Without a finite limit there is nothing to take a share of, so the upper bound is used.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    // A limit of 1024 gives 256; 40 gives 10, raised to 16; 65536 gives 16384, cut to 1024.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 16, 1024);
}

std::string address_text(const sockaddr *address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) {
        return {};
    }
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// An HTTP token: what a header's name is made of. A name with a blank in
// it, or anything else, comes from a malformed line: one folded onto the line
// before it (which the library joins to that line's name), or with blanks
// before its colon.
bool is_token(std::string_view name) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return g_ascii_isalnum(c) || kMarks.find(c) != std::string_view::npos;
    });
}

// A Content-Length that cannot be trusted: not a plain decimal number, too
// long to be real, or several that disagree.
bool content_length_malformed(const HeaderList &headers) {
    // Kept across all the headers, so values in one comma-separated list and values in repeated
    // headers are compared alike.
    std::string first;
    for (const auto &[name, list] : headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Length") != 0) {
            continue;
        }
        std::string_view rest(list);
        while (true) {
            const std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
                item.remove_prefix(1);
            }
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
                item.remove_suffix(1);
            }
            // At most 15 digits keeps the number far inside 64 bits, which framing_refusal()
            // relies on when it converts it. An empty item, as after the comma in "5,", is refused
            // too.
            if (item.empty() || item.size() > 15 ||
                !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return true;
            }
            // The comparison is by text: "5, 5" passes, while "5, 05" counts as a disagreement.
            if (first.empty()) {
                first = item;
            } else if (item != first) {
                return true;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// Keeps repeated headers as separate entries, so that disagreeing lengths can still be seen.
// MHD_YES asks the library for the next header.
MHD_Result collect_header(void *list, MHD_ValueKind, const char *name, const char *value) {
    static_cast<HeaderList *>(list)->emplace_back(name, value != nullptr ? value : "");
    return MHD_YES;
}

// Deletes the one share that queue() allocated for a response; the text itself lives until its
// last owner lets go.
void release_shared_body(void *body) { delete static_cast<std::shared_ptr<const std::string> *>(body); }

// The request line and headers must fit in the connection's memory pool at
// once, beside the library's own records of them; what does not is answered
// 431 by the library. The room beyond the header limit is for those records
// and the answer's head.
std::size_t connection_memory(const ConnectionLimits &limits) { return limits.max_header_bytes + 2048; }

}  // namespace

struct Listener::Link {
    MHD_Connection *connection = nullptr;
    int fd = -1;
    Phase phase = Phase::Awaiting;
    std::int64_t deadline = 0;
    std::int64_t awaiting_since = 0;  // accepted, or its last answer sent
    std::int64_t headers_at = 0;
    std::size_t body_length = 0;  // from Content-Length
    std::int64_t upload_us = 0;   // more time for a body past the general cap (an upload)
    bool closing = false;
    std::shared_ptr<Exchange> exchange;  // the request under way, if any
};

void Exchange::reply(Reply reply) {
    if (listener_ == nullptr || connection_ == nullptr || (state_ != State::Handling && state_ != State::Waiting)) {
        return;
    }
    // Read before the state changes: a connection answered inside the handler was not suspended
    // and must not be resumed.
    const bool suspended = state_ == State::Waiting;
    // Set before queue(), which may overwrite it with Dropped when the library takes no response.
    state_ = State::Answered;
    listener_->queue(*this, reply);
    if (suspended) {
        listener_->resume(*this);
    }
}

// Marks the exchange and leaves the closing to the library: respond() returns MHD_NO for a dropped
// exchange. A suspended connection has to be resumed first, or on_access() would not be called for
// it again.
void Exchange::drop() {
    if (listener_ == nullptr || connection_ == nullptr ||
        (state_ != State::Handling && state_ != State::Waiting && state_ != State::Reading)) {
        return;
    }
    const bool suspended = state_ == State::Waiting;
    state_ = State::Dropped;
    if (suspended) {
        listener_->resume(*this);
    }
}

Listener::Listener(ConnectionLimits limits, std::string tls_cert, std::string tls_key, RequestHandler handler,
                   Decorator decorate)
    : limits_(limits),
      tls_cert_(std::move(tls_cert)),
      tls_key_(std::move(tls_key)),
      handler_(std::move(handler)),
      decorate_(std::move(decorate)) {
    if (limits_.max_connections == 0) {
        limits_.max_connections = default_max_connections();
    }
}

Listener::~Listener() {
    if (daemon_ != nullptr) {
        // Waiting answers are abandoned: the library may not be stopped with
        // a connection suspended.
        for (auto &[connection, link] : links_) {
            if (link->exchange && link->exchange->state_ == Exchange::State::Waiting) {
                link->exchange->drop();
            }
        }
        MHD_run(daemon_);
        MHD_stop_daemon(daemon_);
    }
    for (auto &[connection, link] : links_) {
        if (link->exchange) {
            link->exchange->listener_ = nullptr;
            link->exchange->connection_ = nullptr;
        }
    }
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    if (sweep_timer_ != 0) {
        if (GSource *sweep = g_main_context_find_source_by_id(g_main_context_get_thread_default(), sweep_timer_)) {
            g_source_destroy(sweep);
        }
    }
}

bool Listener::listen(GInetAddress *address, unsigned port, GError **error) {
    ObjectRef<GSocketAddress> socket_address(g_inet_socket_address_new(address, static_cast<guint16>(port)));
    sockaddr_storage native{};
    if (!g_socket_address_to_native(socket_address.get(), &native, sizeof native, error)) {
        return false;
    }
    const bool ipv6 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6;
    const auto pointer = [](auto function) { return reinterpret_cast<intptr_t>(function); };
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_EXTERNAL_LOGGER, pointer(&Listener::on_log), this},  // first, to catch every message
        {MHD_OPTION_SOCK_ADDR, 0, &native},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, kBacklog, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.max_connections), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.max_per_address), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(limits_.idle_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(connection_memory(limits_)), nullptr},
        // Below zero the library refuses (400) header lines with blanks before the colon.
        {MHD_OPTION_STRICT_FOR_CLIENT, -1, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, pointer(&Listener::on_completed), this},
        {MHD_OPTION_NOTIFY_CONNECTION, pointer(&Listener::on_connection), this},
    };
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (ipv6) {
        flags |= MHD_USE_IPv6;
    }
    if (!tls_cert_.empty()) {
        flags |= MHD_USE_TLS;
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tls_cert_.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tls_key_.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, static_cast<std::uint16_t>(port), nullptr, nullptr, &Listener::on_access, this,
                               MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
        const std::string why = last_message_.empty() ? "" : " (" + last_message_ + ")";
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s%s",
                    tls_cert_.empty() ? "cannot start the HTTP server"
                                      : "cannot start the HTTPS server (is the certificate or key unusable?)",
                    why.c_str());
        return false;
    }
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
    listen_fd_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_LISTEN_FD)->listen_fd;

    // One source wakes the loop for the library's sockets and when the
    // library's next timeout is due.
    static GSourceFuncs funcs{
        nullptr, nullptr, +[](GSource *, GSourceFunc callback, gpointer data) { return callback(data); },
        nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(GSource));
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    g_source_add_unix_fd(source_, info->epoll_fd, G_IO_IN);
    g_source_set_callback(
        source_,
        +[](gpointer self) -> gboolean {
            static_cast<Listener *>(self)->run();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
    GSource *sweep = g_timeout_source_new(kSweepMs);
    g_source_set_callback(sweep, on_sweep, this, nullptr);
    sweep_timer_ = g_source_attach(sweep, g_main_context_get_thread_default());
    g_source_unref(sweep);
    schedule();
    return true;
}

void Listener::run() {
    run_daemon(daemon_, [this] { return links_.size(); });
    notice_paused_accepting();
    schedule();
}

// With places free and clients waiting to be accepted, the library has
// paused accepting because descriptors ran out (it takes it up again once a
// connection ends); said once a minute at most.
void Listener::notice_paused_accepting() {
    if (listen_fd_ < 0 || links_.size() >= limits_.max_connections) {
        return;
    }
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1 || (waiting.revents & POLLIN) == 0) {
        return;
    }
    const int probe = fcntl(listen_fd_, F_DUPFD_CLOEXEC, 0);
    if (probe >= 0) {
        ::close(probe);
        return;
    }
    const int code = errno;
    const std::int64_t now = now_us();
    if ((code == EMFILE || code == ENFILE) && now - last_accept_warning_ >= seconds_us(kWarningEverySeconds)) {
        last_accept_warning_ = now;
        g_warning("cannot accept a connection (%s); %zu open", g_strerror(code), links_.size());
    }
}

// Wakes the loop when the library next has work of its own (a timeout, data
// it has already read).
void Listener::schedule() {
    MHD_UNSIGNED_LONG_LONG timeout_ms = 0;
    if (MHD_get_timeout(daemon_, &timeout_ms) == MHD_YES) {
        // Waking early costs little, as the next run sets the time again. A timeout of 250 ms puts
        // the ready time 250,000 microseconds ahead.
        const auto capped = std::min<MHD_UNSIGNED_LONG_LONG>(timeout_ms, 3600 * 1000);
        g_source_set_ready_time(source_, now_us() + static_cast<std::int64_t>(capped) * 1000);
    } else {
        // -1 removes the ready time, leaving the descriptors and the sweep to wake the loop.
        g_source_set_ready_time(source_, -1);
    }
}

void Listener::enter(Link &link, Phase phase, std::int64_t ready_deadline) {
    const std::int64_t now = now_us();
    link.phase = phase;
    switch (phase) {
    case Phase::Awaiting:
        link.awaiting_since = now;
        link.deadline = now + ready_deadline;
        return;
    case Phase::Body:
        link.headers_at = now;
        link.deadline = now + seconds_us(std::min(limits_.body_seconds, limits_.request_seconds)) + link.upload_us;
        return;
    case Phase::Answering:
        link.deadline = link.headers_at + seconds_us(limits_.request_seconds) + link.upload_us;
        return;
    }
}

// A body must keep up a pace from its headers on: in every span of
// `body_pace_seconds`, another `body_pace_bytes` (or the rest of it).
bool Listener::behind_pace(const Link &link, std::int64_t now) const {
    if (link.phase != Phase::Body || !link.exchange || limits_.body_pace_seconds == 0) {
        return false;
    }
    const auto spans = static_cast<std::size_t>((now - link.headers_at) / seconds_us(limits_.body_pace_seconds));
    const std::size_t due = std::min(link.body_length, spans * limits_.body_pace_bytes);
    return link.exchange->body_.size() < due;
}

Listener::Link *Listener::link_of(MHD_Connection *connection) const {
    const auto found = links_.find(connection);
    return found != links_.end() ? found->second.get() : nullptr;
}

void Listener::on_connection(void *self, MHD_Connection *connection, void **socket_context,
                             MHD_ConnectionNotificationCode event) {
    auto &listener = *static_cast<Listener *>(self);
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        auto owned = std::make_unique<Link>();
        Link &link = *owned;
        link.connection = connection;
        link.fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
        const int on = 1;
        setsockopt(link.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        *socket_context = &link;
        listener.links_.emplace(connection, std::move(owned));
        listener.enter(link, Phase::Awaiting, seconds_us(listener.limits_.header_seconds));
        // Every place is taken: another connection makes way for the next client.
        if (listener.links_.size() >= listener.limits_.max_connections) {
            listener.make_way(&link);
        }
        return;
    }
    const auto found = listener.links_.find(connection);
    if (found == listener.links_.end()) {
        return;
    }
    listener.links_.erase(found);
    *socket_context = nullptr;
}

MHD_Result Listener::on_access(void *self, MHD_Connection *connection, const char *url, const char *method,
                               const char *, const char *upload_data, std::size_t *upload_data_size,
                               void **request_context) {
    auto &listener = *static_cast<Listener *>(self);
    if (*request_context == nullptr) {
        return listener.begin(connection, url, method, request_context);
    }
    const std::shared_ptr<Exchange> exchange = *static_cast<std::shared_ptr<Exchange> *>(*request_context);
    if (*upload_data_size != 0) {
        if (exchange->state_ != Exchange::State::Reading ||
            exchange->body_.size() + *upload_data_size > exchange->body_limit_) {
            return MHD_NO;
        }
        exchange->body_.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    return listener.respond(exchange);
}

MHD_Result Listener::begin(MHD_Connection *connection, const char *url, const char *method, void **request_context) {
    auto exchange = std::make_shared<Exchange>();
    exchange->listener_ = this;
    exchange->connection_ = connection;
    exchange->method_ = method != nullptr ? method : "";
    exchange->path_ = url != nullptr && *url != '\0' ? url : "/";
    exchange->body_limit_ = body_limit(exchange->method_, exchange->path_);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &exchange->headers_);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_header, &exchange->query_);
    const MHD_ConnectionInfo *peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    exchange->remote_host_ = address_text(peer != nullptr ? peer->client_addr : nullptr);
    *request_context = new std::shared_ptr<Exchange>(exchange);
    Link *link = link_of(connection);
    if (link != nullptr) {
        link->exchange = exchange;
        enter(*link, Phase::Body);
    }
    // Refused before the body is read, so an oversized body never fills
    // memory and a body of no knowable length is never waited for. The
    // connection closes after the answer: where the next request would start
    // is unknown.
    if (auto refusal = framing_refusal(exchange->headers_, exchange->body_limit_)) {
        refusal->headers.emplace_back("Connection", "close");
        exchange->state_ = Exchange::State::Handling;
        exchange->reply(std::move(*refusal));
    } else if (link != nullptr) {
        const auto length = find_header(exchange->headers_, "Content-Length");
        link->body_length = length ? whole_number<std::size_t>(*length).value_or(0) : 0;
        // An upload allowed past the general cap gets a second for every
        // 256 KiB beyond it, so a slow shop line can still send 50 MB.
        link->upload_us =
            link->body_length > limits_.max_body_bytes
                ? seconds_us(static_cast<unsigned>((link->body_length - limits_.max_body_bytes) / (256 * 1024)))
                : 0;
        if (link->upload_us != 0) {
            enter(*link, Phase::Body);
        }
    }
    return MHD_YES;
}

std::size_t Listener::body_limit(const std::string &method, const std::string &path) const {
    for (const BodyAllowance &allowance : limits_.body_allowances) {
        if (allowance.method == method && allowance.path == path) {
            return std::max(allowance.max_bytes, limits_.max_body_bytes);
        }
    }
    return limits_.max_body_bytes;
}

std::optional<Reply> Listener::framing_refusal(const HeaderList &headers, std::size_t body_limit) const {
    if (!std::all_of(headers.begin(), headers.end(), [](const auto &header) { return is_token(header.first); })) {
        return Reply::error(http::kBadRequest, "A header line is malformed (folded, or blanks before its colon).");
    }
    const auto length = find_header(headers, "Content-Length");
    const bool has_coding = find_header(headers, "Transfer-Encoding").has_value();
    if (content_length_malformed(headers) || (length && has_coding)) {
        return Reply::error(http::kBadRequest, "The request body's length is malformed.");
    }
    if (has_coding) {
        return Reply::error(http::kLengthRequired, "Send the request body with a Content-Length.");
    }
    if (length && whole_number<std::uint64_t>(*length).value_or(UINT64_MAX) > body_limit) {
        return Reply::error(http::kContentTooLarge, "The request body is too large.");
    }
    return std::nullopt;
}

// Runs when the body is complete and again after a resume. The handler is called only in the
// Reading state, hence once per request.
MHD_Result Listener::respond(const std::shared_ptr<Exchange> &exchange) {
    switch (exchange->state_) {
    case Exchange::State::Reading:
        exchange->state_ = Exchange::State::Handling;
        if (Link *link = link_of(exchange->connection_)) {
            enter(*link, Phase::Answering);
        }
        handler_(exchange);
        if (exchange->state_ == Exchange::State::Handling) {
            // Answered later: the connection waits without holding up the others.
            exchange->state_ = Exchange::State::Waiting;
            // The state is already Waiting, so a later reply() or drop() knows it has to resume
            // the connection.
            MHD_suspend_connection(exchange->connection_);
            return MHD_YES;
        }
        // Dropped may come from the handler itself or from queue() failing to hand over a
        // response.
        return exchange->state_ == Exchange::State::Dropped ? MHD_NO : MHD_YES;
    case Exchange::State::Dropped:
    case Exchange::State::Gone:
        return MHD_NO;
    case Exchange::State::Handling:
    case Exchange::State::Waiting:
    case Exchange::State::Answered:
        return MHD_YES;
    }
    return MHD_YES;
}

void Listener::queue(Exchange &exchange, const Reply &given) {
    Reply reply = given;
    if (decorate_) {
        decorate_(exchange, reply);
    }
    MHD_Response *response = nullptr;
    if (reply.status == http::kNoContent) {
        response = MHD_create_response_from_buffer(0, const_cast<char *>(""), MHD_RESPMEM_PERSISTENT);
    } else if (reply.shared_body) {
        // Every answer of this body sends from the one buffer, kept while any of them is under way.
        auto *held = new std::shared_ptr<const std::string>(reply.shared_body);
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            (*held)->size(), const_cast<char *>((*held)->data()), release_shared_body, held);
        if (response == nullptr) {
            release_shared_body(held);
        }
    } else if (reply.file_body) {
        // Sent from the file as the client takes it; the library closes its
        // own descriptor when the answer is done or the client has gone.
        const int fd = dup(reply.file_body->fd());
        response = fd < 0 ? nullptr : MHD_create_response_from_fd64(reply.file_body->size(), fd);
        if (response == nullptr && fd >= 0) {
            ::close(fd);
        }
    } else {
        response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) {
        exchange.state_ = Exchange::State::Dropped;
        return;
    }
    bool has_cache_control = false;
    for (const auto &[name, value] : reply.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
        has_cache_control = has_cache_control || g_ascii_strcasecmp(name.c_str(), "Cache-Control") == 0;
    }
    if (!has_cache_control) {
        MHD_add_response_header(response, "Cache-Control", "no-store");
    }
    if (reply.status != http::kNoContent) {
        MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
    }
    if (MHD_queue_response(exchange.connection_, reply.status, response) != MHD_YES) {
        exchange.state_ = Exchange::State::Dropped;
    }
    MHD_destroy_response(response);
}

void Listener::resume(Exchange &exchange) {
    MHD_resume_connection(exchange.connection_);
    // The library's own wake-up follows; this only makes sure of it.
    g_source_set_ready_time(source_, 0);
}

void Listener::on_completed(void *self, MHD_Connection *connection, void **request_context,
                            MHD_RequestTerminationCode reason) {
    auto &listener = *static_cast<Listener *>(self);
    if (*request_context != nullptr) {
        const std::unique_ptr<std::shared_ptr<Exchange>> held(
            static_cast<std::shared_ptr<Exchange> *>(*request_context));
        *request_context = nullptr;
        Exchange &exchange = **held;
        if (exchange.state_ != Exchange::State::Answered && exchange.state_ != Exchange::State::Dropped) {
            exchange.state_ = Exchange::State::Gone;
        }
        exchange.connection_ = nullptr;
        exchange.listener_ = nullptr;
    }
    if (Link *link = listener.link_of(connection)) {
        link->exchange.reset();
        // Kept alive: the next request's headers are due within the idle time.
        if (reason == MHD_REQUEST_TERMINATED_COMPLETED_OK && !link->closing) {
            listener.enter(*link, Phase::Awaiting, seconds_us(listener.limits_.idle_seconds));
        }
    }
}

void Listener::on_log(void *self, const char *format, va_list args) {
    auto &listener = *static_cast<Listener *>(self);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    g_debug("http: %s", message.c_str());
    listener.last_message_ = std::move(message);
}

gboolean Listener::on_sweep(gpointer self) {
    auto &listener = *static_cast<Listener *>(self);
    const std::int64_t now = now_us();
    std::vector<Link *> expired;
    for (auto &[connection, link] : listener.links_) {
        if (!link->closing && (now >= link->deadline || listener.behind_pace(*link, now))) {
            expired.push_back(link.get());
        }
    }
    for (Link *link : expired) {
        listener.close(*link);
    }
    listener.run();
    return G_SOURCE_CONTINUE;
}

// Shuts the socket down under the library: its next read or write fails and
// it closes the connection itself, so the descriptor is released only once.
void Listener::close(Link &link) {
    if (link.exchange && link.exchange->state_ == Exchange::State::Waiting) {
        link.exchange->drop();
        return;
    }
    link.closing = true;
    shutdown(link.fd, SHUT_RDWR);
    MHD_set_connection_option(link.connection, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
}

// The connection waiting longest for a request, or else the slowest one
// still sending its body; one answering is waited out.
void Listener::make_way(const Link *spare) {
    Link *awaiting = nullptr;
    Link *slowest = nullptr;
    const std::int64_t now = now_us();
    const auto pace = [now](const Link &link) {
        return std::pair{static_cast<std::int64_t>(link.exchange ? link.exchange->body_.size() : 0),
                         std::max<std::int64_t>(now - link.headers_at, 1)};
    };
    for (auto &[connection, owned] : links_) {
        Link &link = *owned;
        if (&link == spare || link.closing) {
            continue;
        }
        if (link.phase == Phase::Awaiting && (awaiting == nullptr || link.awaiting_since < awaiting->awaiting_since)) {
            awaiting = &link;
        }
        if (link.phase == Phase::Body) {
            // Fewer bytes per microsecond: a/b < c/d as a*d < c*b.
            if (slowest == nullptr) {
                slowest = &link;
            } else {
                const auto [bytes, elapsed] = pace(link);
                const auto [least_bytes, least_elapsed] = pace(*slowest);
                if (bytes * least_elapsed < least_bytes * elapsed) {
                    slowest = &link;
                }
            }
        }
    }
    if (Link *chosen = awaiting != nullptr ? awaiting : slowest) {
        close(*chosen);
    }
}

}  // namespace tarvik::backoffice
