#include "listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tarvik::backoffice {
namespace {

constexpr int kBacklog = 128;
constexpr int kAcceptBatch = 64;
constexpr unsigned kPauseOnExhaustionMs = 1000;
constexpr std::int64_t kWarningEverySeconds = 60;

std::int64_t now_us() { return g_get_monotonic_time(); }

std::string peer_key(GSocketAddress *address) {
    if (!G_IS_INET_SOCKET_ADDRESS(address)) {
        return {};
    }
    auto *inet = G_INET_SOCKET_ADDRESS(address);
    g_autofree char *host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    return std::string(host) + "/" + std::to_string(g_inet_socket_address_get_port(inet));
}

// A quarter of the descriptor limit, leaving the rest to the database, the
// log and the PIN workers; never fewer than 16.
std::size_t default_max_connections() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 16, 1024);
}

}  // namespace

struct Listener::Connection {
    Listener *listener = nullptr;
    std::string key;
    GIOStream *stream = nullptr;  // weak: libsoup owns it
    GSocket *socket = nullptr;    // a reference of our own: the stream may go first
    GSource *readable = nullptr;
    Phase phase = Phase::Idle;
    std::int64_t deadline = 0;
    std::int64_t idle_since = 0;
    ObjectRef<SoupServerMessage> answered;  // the last request answered, while idle
};

Listener::Listener(SoupServer *server, ConnectionLimits limits, GTlsCertificate *tls)
    : server_(server),
      limits_(limits),
      tls_(share(tls)),
      max_connections_(limits.max_connections != 0 ? limits.max_connections : default_max_connections()) {
    g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), this);
    g_signal_connect(server_, "request-finished", G_CALLBACK(on_request_done), this);
    g_signal_connect(server_, "request-aborted", G_CALLBACK(on_request_done), this);
}

Listener::~Listener() {
    g_signal_handlers_disconnect_by_data(server_, this);
    if (incoming_ != nullptr) {
        g_source_destroy(incoming_);
        g_source_unref(incoming_);
    }
    GMainContext *context = g_main_context_get_thread_default();
    for (const guint id : {resume_timer_, sweep_timer_}) {
        if (GSource *source = id != 0 ? g_main_context_find_source_by_id(context, id) : nullptr) {
            g_source_destroy(source);
        }
    }
    while (!connections_.empty()) {
        std::unique_ptr<Connection> owned = detach(connections_.begin()->second.get());
        g_object_unref(owned->socket);
    }
    if (socket_) {
        g_socket_close(socket_.get(), nullptr);
    }
}

// libsoup 3.2 keeps a connection alive after an answer only while it has a
// listener of its own; connections handed over by soup_server_accept_iostream
// would all be closed after one request. So it gets a listener nobody can
// reach: a Unix socket whose name is removed right after it starts listening.
bool Listener::anchor_keep_alive(GError **error) {
    g_autofree char *dir = g_dir_make_tmp("tarvik-backoffice-XXXXXX", error);
    if (dir == nullptr) {
        return false;
    }
    g_autofree char *path = g_build_filename(dir, "anchor", nullptr);
    ObjectRef<GSocket> anchor(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error));
    ObjectRef<GSocketAddress> address(g_unix_socket_address_new(path));
    const bool listening =
        anchor && g_socket_bind(anchor.get(), address.get(), FALSE, error) && g_socket_listen(anchor.get(), error) &&
        soup_server_listen_socket(server_, anchor.get(), static_cast<SoupServerListenOptions>(0), error);
    g_unlink(path);
    g_rmdir(dir);
    return listening;
}

bool Listener::listen(GInetAddress *address, guint port, GError **error) {
    if (!anchor_keep_alive(error)) {
        return false;
    }
    socket_.reset(g_socket_new(g_inet_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error));
    if (!socket_) {
        return false;
    }
    ObjectRef<GSocketAddress> socket_address(g_inet_socket_address_new(address, port));
    g_socket_set_listen_backlog(socket_.get(), kBacklog);
    if (!g_socket_bind(socket_.get(), socket_address.get(), TRUE, error) || !g_socket_listen(socket_.get(), error)) {
        socket_.reset();
        return false;
    }
    g_socket_set_blocking(socket_.get(), FALSE);
    ObjectRef<GSocketAddress> bound(g_socket_get_local_address(socket_.get(), error));
    if (!bound) {
        socket_.reset();
        return false;
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    resume_accepting();
    // On the server's own main context, like everything of libsoup's.
    GSource *sweep = g_timeout_source_new_seconds(1);
    g_source_set_callback(sweep, on_sweep, this, nullptr);
    sweep_timer_ = g_source_attach(sweep, g_main_context_get_thread_default());
    g_source_unref(sweep);
    return true;
}

void Listener::resume_accepting() {
    if (incoming_ != nullptr || !socket_) {
        return;
    }
    incoming_ = g_socket_create_source(socket_.get(), G_IO_IN, nullptr);
    g_source_set_callback(incoming_, G_SOURCE_FUNC(on_incoming), this, nullptr);
    g_source_attach(incoming_, g_main_context_get_thread_default());
}

void Listener::pause_accepting(unsigned milliseconds) {
    if (incoming_ != nullptr) {
        g_source_destroy(incoming_);
        g_source_unref(incoming_);
        incoming_ = nullptr;
    }
    if (milliseconds != 0 && resume_timer_ == 0) {
        GSource *resume = g_timeout_source_new(milliseconds);
        g_source_set_callback(resume, on_resume, this, nullptr);
        resume_timer_ = g_source_attach(resume, g_main_context_get_thread_default());
        g_source_unref(resume);
    }
}

gboolean Listener::on_resume(gpointer self) {
    auto *listener = static_cast<Listener *>(self);
    listener->resume_timer_ = 0;
    listener->resume_accepting();
    return G_SOURCE_REMOVE;
}

gboolean Listener::on_incoming(GSocket *, GIOCondition, gpointer self) {
    static_cast<Listener *>(self)->accept_pending();
    return G_SOURCE_CONTINUE;
}

void Listener::accept_pending() {
    for (int i = 0; i < kAcceptBatch && incoming_ != nullptr; ++i) {
        if (connections_.size() >= max_connections_ && !evict_idle()) {
            // Every connection is busy: new ones wait in the backlog until one ends.
            pause_accepting(0);
            return;
        }
        GError *raw_error = nullptr;
        ObjectRef<GSocket> accepted(g_socket_accept(socket_.get(), nullptr, &raw_error));
        ErrorPtr error(raw_error);
        if (accepted) {
            accept_one(accepted.get());
            continue;
        }
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            return;
        }
        // Out of descriptors (or another passing failure): the pending
        // connection stays in the backlog, so wait a moment and try again.
        const std::int64_t now = now_us();
        if (now - last_accept_warning_ >= kWarningEverySeconds * G_USEC_PER_SEC) {
            last_accept_warning_ = now;
            g_warning("cannot accept a connection (%s); %zu open, trying again in %u ms", error->message,
                      connections_.size(), kPauseOnExhaustionMs);
        }
        evict_idle();
        pause_accepting(kPauseOnExhaustionMs);
        return;
    }
}

void Listener::accept_one(GSocket *socket) {
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    ObjectRef<GSocketAddress> local(g_socket_get_local_address(socket, nullptr));
    ObjectRef<GSocketAddress> remote(g_socket_get_remote_address(socket, nullptr));
    const std::string key = remote ? peer_key(remote.get()) : std::string();
    if (!local || key.empty()) {
        g_socket_close(socket, nullptr);
        return;
    }
    if (const auto earlier = connections_.find(key); earlier != connections_.end()) {
        // The client reused the port of a connection we still track: that
        // one is over, whatever libsoup holds of it.
        close(*earlier->second);
    }
    ObjectRef<GIOStream> stream(G_IO_STREAM(g_socket_connection_factory_create_connection(socket)));
    if (tls_) {
        GError *raw_error = nullptr;
        GIOStream *secured = g_tls_server_connection_new(stream.get(), tls_.get(), &raw_error);
        ErrorPtr error(raw_error);
        if (secured == nullptr) {
            g_warning("cannot start TLS: %s", error->message);
            g_socket_close(socket, nullptr);
            return;
        }
        g_object_set(secured, "require-close-notify", FALSE, nullptr);
        stream.reset(secured);
    }

    auto owned = std::make_unique<Connection>();
    Connection &connection = *owned;
    connection.listener = this;
    connection.key = key;
    connection.stream = stream.get();
    connection.socket = static_cast<GSocket *>(g_object_ref(socket));
    connections_.emplace(key, std::move(owned));
    g_object_weak_ref(G_OBJECT(stream.get()), on_stream_gone, &connection);
    enter(connection, Phase::Idle);

    GError *raw_error = nullptr;
    if (!soup_server_accept_iostream(server_, stream.get(), local.get(), remote.get(), &raw_error)) {
        ErrorPtr error(raw_error);
        g_warning("cannot serve a connection: %s", error ? error->message : "unknown error");
        close(connection);
    }
    // Dropping our reference leaves the stream to libsoup.
}

// The longest idle connection with no request under way gives way to a new one.
bool Listener::evict_idle() {
    Connection *oldest = nullptr;
    for (auto &[key, connection] : connections_) {
        if (connection->phase == Phase::Idle && (oldest == nullptr || connection->idle_since < oldest->idle_since)) {
            oldest = connection.get();
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    close(*oldest);
    return true;
}

void Listener::enter(Connection &connection, Phase phase) {
    const std::int64_t now = now_us();
    connection.phase = phase;
    switch (phase) {
    case Phase::Idle:
        connection.idle_since = now;
        connection.deadline = now + static_cast<std::int64_t>(limits_.idle_seconds) * G_USEC_PER_SEC;
        watch(connection);
        break;
    case Phase::Headers:
        connection.answered.reset();
        connection.deadline = now + static_cast<std::int64_t>(limits_.header_seconds) * G_USEC_PER_SEC;
        break;
    case Phase::Answering:
        connection.deadline = now + static_cast<std::int64_t>(limits_.request_seconds) * G_USEC_PER_SEC;
        break;
    }
    if (phase != Phase::Idle && connection.readable != nullptr) {
        g_source_destroy(connection.readable);
        g_source_unref(connection.readable);
        connection.readable = nullptr;
    }
}

// While a connection idles, its first readable byte starts the header
// deadline, and an end of stream closes it. This runs before libsoup's own
// reader (higher priority), so the byte is still there to be seen.
void Listener::watch(Connection &connection) {
    if (connection.readable != nullptr || g_socket_is_closed(connection.socket)) {
        return;
    }
    connection.readable = g_socket_create_source(connection.socket, G_IO_IN, nullptr);
    g_source_set_priority(connection.readable, G_PRIORITY_HIGH);
    g_source_set_callback(connection.readable, G_SOURCE_FUNC(on_readable), &connection, nullptr);
    g_source_attach(connection.readable, g_main_context_get_thread_default());
}

gboolean Listener::on_readable(GSocket *, GIOCondition, gpointer data) {
    auto &connection = *static_cast<Connection *>(data);
    Listener &listener = *connection.listener;
    if (g_socket_is_closed(connection.socket)) {
        listener.forget(&connection);
        return G_SOURCE_REMOVE;
    }
    char byte = 0;
    const ssize_t peeked = recv(g_socket_get_fd(connection.socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        g_source_unref(connection.readable);
        connection.readable = nullptr;
        listener.enter(connection, Phase::Headers);
        return G_SOURCE_REMOVE;
    }
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return G_SOURCE_CONTINUE;
    }
    // The client closed the connection (or it broke) between requests.
    g_debug("connection %s: closed by the client while idle", connection.key.c_str());
    listener.close(connection);
    return G_SOURCE_REMOVE;
}

void Listener::on_request_started(SoupServer *, SoupServerMessage *message, gpointer self) {
    auto *listener = static_cast<Listener *>(self);
    Connection *connection = listener->find(message);
    if (connection == nullptr) {
        return;
    }
    g_signal_connect(message, "got-headers", G_CALLBACK(on_got_headers), listener);
}

// An answer is done: the connection idles until the next request. (libsoup
// does not watch a kept-alive connection until then, which is how a client's
// close went unnoticed.)
void Listener::on_request_done(SoupServer *, SoupServerMessage *message, gpointer self) {
    auto *listener = static_cast<Listener *>(self);
    Connection *connection = listener->find(message);
    if (connection != nullptr && !g_socket_is_closed(connection->socket)) {
        listener->enter(*connection, Phase::Idle);
        // Kept only as a handle on the connection: its bodies are sent and done.
        soup_message_body_truncate(soup_server_message_get_request_body(message));
        soup_message_body_truncate(soup_server_message_get_response_body(message));
        connection->answered = share(message);
    }
}

void Listener::on_got_headers(SoupServerMessage *message, gpointer self) {
    auto *listener = static_cast<Listener *>(self);
    if (Connection *connection = listener->find(message)) {
        listener->enter(*connection, Phase::Answering);
    }
}

Listener::Connection *Listener::find(SoupServerMessage *message) {
    const auto found = connections_.find(peer_key(soup_server_message_get_remote_address(message)));
    return found != connections_.end() ? found->second.get() : nullptr;
}

gboolean Listener::on_sweep(gpointer self) {
    auto *listener = static_cast<Listener *>(self);
    const std::int64_t now = now_us();
    std::vector<Connection *> expired;
    std::vector<Connection *> closed;
    for (auto &[key, connection] : listener->connections_) {
        if (g_socket_is_closed(connection->socket)) {
            closed.push_back(connection.get());
        } else if (now >= connection->deadline) {
            expired.push_back(connection.get());
        }
    }
    for (Connection *connection : closed) {
        listener->forget(connection);
    }
    for (Connection *connection : expired) {
        listener->close(*connection);
    }
    return G_SOURCE_CONTINUE;
}

// Shuts the socket down under libsoup: its pending read or write fails and it
// ends the connection as if the client had gone. The descriptor is released
// here, whether or not libsoup lets go of its connection object.
void Listener::close(Connection &connection) {
    std::unique_ptr<Connection> owned = detach(&connection);
    if (!owned) {
        return;
    }
    // Between requests libsoup 3.2 does not watch the connection, and closing
    // the socket under it would leave its connection objects behind for
    // good. Taking the connection back through the last answered request
    // makes it let go of them.
    if (owned->phase == Phase::Idle && owned->answered) {
        ObjectRef<SoupServerMessage> answered = std::move(owned->answered);
        ObjectRef<GIOStream> stolen(soup_server_message_steal_connection(answered.get()));
        if (stolen) {
            g_io_stream_close(stolen.get(), nullptr, nullptr);
        }
    }
    // Otherwise the socket is shut under libsoup: its pending read or write
    // fails and it ends the connection as if the client had gone.
    if (!g_socket_is_closed(owned->socket)) {
        g_socket_shutdown(owned->socket, TRUE, TRUE, nullptr);
        g_socket_close(owned->socket, nullptr);
    }
    g_object_unref(owned->socket);
    resume_accepting();
}

void Listener::forget(Connection *connection) {
    if (std::unique_ptr<Connection> owned = detach(connection)) {
        g_object_unref(owned->socket);
        resume_accepting();
    }
}

// Takes the connection out of the table, its watch and weak reference gone.
std::unique_ptr<Listener::Connection> Listener::detach(Connection *connection) {
    const auto found = connections_.find(connection->key);
    if (found == connections_.end() || found->second.get() != connection) {
        return nullptr;
    }
    std::unique_ptr<Connection> owned = std::move(found->second);
    connections_.erase(found);
    if (owned->readable != nullptr) {
        g_source_destroy(owned->readable);
        g_source_unref(owned->readable);
        owned->readable = nullptr;
    }
    if (owned->stream != nullptr) {
        g_object_weak_unref(G_OBJECT(owned->stream), on_stream_gone, owned.get());
        owned->stream = nullptr;
    }
    return owned;
}

void Listener::on_stream_gone(gpointer data, GObject *) {
    auto *connection = static_cast<Connection *>(data);
    connection->stream = nullptr;  // being finalized: no weak reference to drop
    connection->listener->forget(connection);
}

}  // namespace tarvik::backoffice
