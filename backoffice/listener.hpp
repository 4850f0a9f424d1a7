#pragma once
// The server's connections, served by libmicrohttpd from the thread's GLib
// main loop, so that every request is handled on that one thread. The library
// binds the address, bounds connections in all and per client address, the
// memory per connection (so headers beyond the limit are answered 431), TLS,
// and silence on a connection (the idle timeout). On top of that this keeps:
// - one deadline from accepting a connection, or from the end of its last
//   answer, to the last header of its next request;
// - a body's deadline from the headers, and its pace: at least 1 KB per 5 s;
// - a deadline from the headers to the end of the answer.
// When every place is taken, the connection waiting longest for a request
// gives way, or else the slowest one still sending a body.

#include <gio/gio.h>
#include <microhttpd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "handle.hpp"
#include "http.hpp"

namespace tarvik::backoffice {

// A route whose body may be larger than the general cap (an upload): its
// method, its exact path and its own cap.
struct BodyAllowance {
    std::string method;
    std::string path;
    std::size_t max_bytes = 0;
};

struct ConnectionLimits {
    unsigned idle_seconds = 60;          // silence, and a kept-alive connection waiting for its next request
    unsigned header_seconds = 10;        // from accepting a connection to its first request's last header
    unsigned body_seconds = 30;          // from the headers to the last byte of the body
    unsigned request_seconds = 120;      // from the headers to the end of the answer
    std::size_t body_pace_bytes = 1024;  // a body brings at least this much...
    unsigned body_pace_seconds = 5;      // ...in each such span after its headers
    std::size_t max_connections = 0;     // 0: a share of the descriptor limit
    std::size_t max_per_address = 32;    // from one client address
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 1024 * 1024;
    std::vector<BodyAllowance> body_allowances;
};

// One request, read in full, waiting for its answer. The answer may be given
// at once or later on the same thread; the connection waits meanwhile
// without holding up the others.
class Exchange {
public:
    const std::string &method() const { return method_; }
    const std::string &path() const { return path_; }
    const std::string &body() const { return body_; }
    const std::string &remote_host() const { return remote_host_; }
    const HeaderList &headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const { return find_header(headers_, name); }
    // The query string's arguments, decoded.
    const HeaderList &query() const { return query_; }

    // Sends the answer (once; later calls are ignored).
    void reply(Reply reply);
    // Ends the connection without an answer, as if it had broken.
    void drop();
    // False once the answer is given or the connection has gone.
    bool waiting() const { return state_ == State::Waiting || state_ == State::Handling; }

private:
    friend class Listener;
    enum class State { Reading, Handling, Waiting, Answered, Dropped, Gone };

    class Listener *listener_ = nullptr;
    MHD_Connection *connection_ = nullptr;
    State state_ = State::Reading;
    std::string method_;
    std::string path_;
    std::string body_;
    std::size_t body_limit_ = 0;
    std::string remote_host_;
    HeaderList headers_;
    HeaderList query_;
    std::optional<Reply> answer_;
};

class Listener {
public:
    // Called with each request once its body is in; every reply passes
    // through `decorate` before it is sent.
    using RequestHandler = std::function<void(const std::shared_ptr<Exchange> &)>;
    using Decorator = std::function<void(const Exchange &, Reply &)>;

    // `tls_cert` and `tls_key` are PEM text, both empty for plain HTTP.
    Listener(ConnectionLimits limits, std::string tls_cert, std::string tls_key, RequestHandler handler,
             Decorator decorate);
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    ~Listener();

    // Starts serving in the thread-default main context. Port 0 picks a free one.
    bool listen(GInetAddress *address, unsigned port, GError **error);
    unsigned port() const { return port_; }
    std::size_t open_connections() const { return links_.size(); }
    std::size_t max_connections() const { return limits_.max_connections; }

private:
    friend class Exchange;
    struct Link;
    enum class Phase { Awaiting, Body, Answering };

    static MHD_Result on_access(void *self, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *upload_data, std::size_t *upload_data_size,
                                void **request_context);
    static void on_completed(void *self, MHD_Connection *connection, void **request_context,
                             MHD_RequestTerminationCode reason);
    static void on_connection(void *self, MHD_Connection *connection, void **socket_context,
                              MHD_ConnectionNotificationCode event);
    static void on_log(void *self, const char *format, va_list args);
    static gboolean on_sweep(gpointer self);

    MHD_Result begin(MHD_Connection *connection, const char *url, const char *method, void **request_context);
    MHD_Result respond(const std::shared_ptr<Exchange> &exchange);
    void queue(Exchange &exchange, const Reply &reply);
    void resume(Exchange &exchange);
    std::optional<Reply> framing_refusal(const HeaderList &headers, std::size_t body_limit) const;
    std::size_t body_limit(const std::string &method, const std::string &path) const;
    Link *link_of(MHD_Connection *connection) const;
    void enter(Link &link, Phase phase, std::int64_t ready_deadline = 0);
    bool behind_pace(const Link &link, std::int64_t now) const;
    void close(Link &link);
    void make_way(const Link *spare);
    void notice_paused_accepting();
    void run();
    void schedule();

    ConnectionLimits limits_;
    std::string tls_cert_;
    std::string tls_key_;
    RequestHandler handler_;
    Decorator decorate_;
    MHD_Daemon *daemon_ = nullptr;
    unsigned port_ = 0;
    int listen_fd_ = -1;  // the library's, for seeing that accepting has paused
    GSource *source_ = nullptr;
    guint sweep_timer_ = 0;
    std::int64_t last_accept_warning_ = 0;
    std::string last_message_;  // the library's last log line, to say why it would not start
    std::unordered_map<MHD_Connection *, std::unique_ptr<Link>> links_;
};

}  // namespace tarvik::backoffice
