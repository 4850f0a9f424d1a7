#pragma once
// The back office's HTTP server: routing under /api/v1, sessions, CORS, the
// body size limit, the built page and (with test hooks) scripted answers.

#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue_answer.hpp"
#include "failure_limiter.hpp"
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
#include "fault_script.hpp"
#endif
#include "http.hpp"
#include "listener.hpp"
#include "routes/routes.hpp"
#include "store.hpp"

namespace tarvik::backoffice {

struct ServerConfig {
    std::string db_path = ":memory:";
    std::string page_dir;  // empty: no page is served
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    bool test_hooks = false;  // the fault-injection routes under /_test/
#endif
    std::vector<std::string> extra_origins;
    std::int64_t session_seconds = 12 * 60 * 60;
    std::int64_t pairing_code_seconds = 24 * 60 * 60;
    std::size_t max_body_bytes = 1024 * 1024;
    ConnectionLimits connections;
    std::string tls_cert_path;  // with tls_key_path: serve HTTPS only
    std::string tls_key_path;
};

std::int64_t wall_clock();

class Server {
public:
    // Opens the database and reads the TLS certificate and key; throws
    // StoreError or std::runtime_error.
    explicit Server(ServerConfig config);
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server();

    Store &store() { return store_; }
    Services &services() { return services_; }

    // Starts listening in the thread-default main context. Port 0 picks a free port.
    bool listen(const std::string &host_text, guint port, GError **error);
    guint port() const { return port_; }
    bool tls() const { return tls_on_; }
    const Listener &listener() const { return *listener_; }

private:
    struct PinJob;
    using ExchangePtr = std::shared_ptr<Exchange>;

    void handle(const ExchangePtr &exchange);
    void handle_api(const ExchangePtr &exchange, const std::string &route);
    Reply api_reply(const Exchange &exchange, const std::string &route);
    void start_login(const ExchangePtr &exchange, const std::string &route);
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    Reply test_reply(const Exchange &exchange, const std::string &route);
    void answer_scripted(const ExchangePtr &exchange, const std::string &route, ScriptedAnswer answer);
    void finish_scripted(Exchange &exchange, const std::string &route, const ScriptedAnswer &answer);
#endif
    void decorate(const Exchange &exchange, Reply &reply) const;

    ServerConfig config_;
    Store store_;
    CatalogueAnswer catalogue_;
    FailureLimiter pin_failures_;
    FailureLimiter terminal_pin_failures_;
    FailureLimiter pairing_failures_;
    FailureLimiter pairing_network_failures_;
    std::set<std::string> pin_checks_;
    Services services_;
    bool tls_on_ = false;
    std::unique_ptr<Listener> listener_;
    guint port_ = 0;
    std::set<PinJob *> pin_jobs_;
#ifdef TARVIK_BACKOFFICE_TEST_HOOKS
    std::unique_ptr<FaultScript> faults_;
    std::set<guint> delayed_;  // timers of scripted answers waiting out their delay
#endif
};

}  // namespace tarvik::backoffice
