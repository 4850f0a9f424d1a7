#pragma once
// The back office's HTTP server: routing under /api/v1, sessions, CORS, the
// body size limit, the built page and (with test hooks) scripted answers.

#include <libsoup/soup.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "failure_limiter.hpp"
#include "fault_script.hpp"
#include "http.hpp"
#include "listener.hpp"
#include "routes/routes.hpp"
#include "store.hpp"

namespace tarvik::backoffice {

struct ServerConfig {
    std::string db_path = ":memory:";
    std::string page_dir;  // empty: no page is served
    bool test_hooks = false;
    std::vector<std::string> extra_origins;
    std::size_t max_body_bytes = 1024 * 1024;
    std::int64_t session_seconds = 12 * 60 * 60;
    std::int64_t pairing_code_seconds = 24 * 60 * 60;
    ConnectionLimits connections;
    std::string tls_cert_path;  // with tls_key_path: serve HTTPS only
    std::string tls_key_path;
};

std::int64_t wall_clock();

class Server {
public:
    // Opens the database and loads the TLS certificate; throws StoreError or
    // std::runtime_error.
    explicit Server(ServerConfig config);
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server();

    Store &store() { return store_; }
    Services &services() { return services_; }

    // Starts listening in the thread-default main context. Port 0 picks a free port.
    bool listen(const std::string &host_text, guint port, GError **error);
    guint port() const { return port_; }
    bool tls() const { return listener_ && tls_on_; }
    const Listener &listener() const { return *listener_; }

private:
    struct Delayed;
    struct PinJob;

    static void on_early_request(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                                 gpointer self);
    static void on_request(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *, gpointer self);

    void handle(SoupServerMessage *message, const std::string &path);
    void handle_api(SoupServerMessage *message, const std::string &route);
    Reply api_reply(SoupServerMessage *message, const std::string &route);
    Reply test_reply(SoupServerMessage *message, const std::string &route);
    void start_login(SoupServerMessage *message, const std::string &route);
    void answer_scripted(SoupServerMessage *message, const std::string &route, ScriptedAnswer answer);
    void finish_scripted(SoupServerMessage *message, const std::string &route, const ScriptedAnswer &answer);
    bool apply_cors(SoupServerMessage *message);

    ServerConfig config_;
    Store store_;
    FailureLimiter pin_failures_;
    FailureLimiter terminal_pin_failures_;
    FailureLimiter pairing_failures_;
    std::set<std::string> pin_checks_;
    std::unique_ptr<FaultScript> faults_;
    Services services_;
    ObjectRef<SoupServer> server_;
    bool tls_on_ = false;
    std::unique_ptr<Listener> listener_;
    guint port_ = 0;
    std::set<GSource *> delayed_;
    std::set<PinJob *> pin_jobs_;
};

}  // namespace tarvik::backoffice
