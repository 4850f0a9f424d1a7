#pragma once
// Accepts the server's connections itself and hands each to libsoup, so that
// it can bound what libsoup 3.2 leaves unbounded:
// - a keep-alive connection that the client closes while it is idle is closed
//   here (libsoup 3.2 keeps it, in CLOSE-WAIT, with its descriptor);
// - a request must bring its headers soon after its first byte, a connection
//   may idle only so long, and an answer must be done within a time limit;
// - at most so many connections are open; past that the longest idle one
//   gives way, or accepting waits;
// - running out of descriptors pauses accepting for a moment instead of
//   stopping it for good;
// - with a certificate, every connection speaks TLS.

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "handle.hpp"

namespace tarvik::backoffice {

struct ConnectionLimits {
    unsigned idle_seconds = 60;       // a connection with no request under way
    unsigned header_seconds = 10;     // from a request's first byte to its last header
    unsigned request_seconds = 120;   // from the headers to the end of the answer
    std::size_t max_connections = 0;  // 0: a share of the descriptor limit
};

class Listener {
public:
    // `tls` may be null: plain HTTP.
    Listener(SoupServer *server, ConnectionLimits limits, GTlsCertificate *tls);
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    ~Listener();

    bool listen(GInetAddress *address, guint port, GError **error);
    guint port() const { return port_; }
    std::size_t open_connections() const { return connections_.size(); }
    std::size_t max_connections() const { return max_connections_; }

private:
    struct Connection;
    enum class Phase { Idle, Headers, Answering };

    static gboolean on_incoming(GSocket *, GIOCondition, gpointer self);
    static gboolean on_readable(GSocket *, GIOCondition, gpointer connection);
    static gboolean on_sweep(gpointer self);
    static gboolean on_resume(gpointer self);
    static void on_request_started(SoupServer *, SoupServerMessage *message, gpointer self);
    static void on_request_done(SoupServer *, SoupServerMessage *message, gpointer self);
    static void on_got_headers(SoupServerMessage *message, gpointer self);
    static void on_stream_gone(gpointer connection, GObject *stream);

    bool anchor_keep_alive(GError **error);
    void accept_pending();
    void accept_one(GSocket *socket);
    void pause_accepting(unsigned milliseconds);
    void resume_accepting();
    bool evict_idle();
    void enter(Connection &connection, Phase phase);
    void watch(Connection &connection);
    void close(Connection &connection);
    void forget(Connection *connection);
    std::unique_ptr<Connection> detach(Connection *connection);
    Connection *find(SoupServerMessage *message);

    SoupServer *server_;
    ConnectionLimits limits_;
    ObjectRef<GTlsCertificate> tls_;
    std::size_t max_connections_ = 0;
    ObjectRef<GSocket> socket_;
    guint port_ = 0;
    GSource *incoming_ = nullptr;
    guint resume_timer_ = 0;
    guint sweep_timer_ = 0;
    std::int64_t last_accept_warning_ = 0;
    std::map<std::string, std::unique_ptr<Connection>> connections_;  // by peer address
};

}  // namespace tarvik::backoffice
