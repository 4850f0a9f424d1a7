#pragma once
// The back office's HTTP server: the API under /api/v1 from its route table,
// CORS, the built page, and (with test hooks) the layer of scripted answers.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api_layer.hpp"
#include "catalogue_answer.hpp"
#include "failure_limiter.hpp"
#include "http.hpp"
#include "listener.hpp"
#include "routes/product_import.hpp"
#include "routes/routes.hpp"
#include "store.hpp"

namespace tarvik::backoffice {

struct ServerConfig {
    std::string db_path = ":memory:";
    std::string page_dir;     // empty: no page is served
    bool test_hooks = false;  // the fault-injection routes under /_test/ (test builds only)
    std::vector<std::string> extra_origins;
    std::int64_t session_seconds = 12 * 60 * 60;
    std::int64_t pairing_code_seconds = 24 * 60 * 60;
    std::size_t max_body_bytes = 1024 * 1024;
    ConnectionLimits connections;
    std::string tls_cert_path;  // with tls_key_path: serve HTTPS only
    std::string tls_key_path;
    std::string scratch_dir;  // backups on their way to the owner's page (empty: the temporary folder)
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
    struct WorkerJob;
    using ExchangePtr = std::shared_ptr<Exchange>;

    void handle(const ExchangePtr &exchange);
    // The owner page's API: its own route table and cookie session.
    void handle_admin(const ExchangePtr &exchange);
    // Runs a routed request: on the loop, or its slow part on a worker while
    // the connection waits; `done` gets the answer either way.
    void run(std::unique_ptr<Call> call, std::function<void(Reply)> done);
    void decorate(const Exchange &exchange, Reply &reply) const;

    ServerConfig config_;
    Store store_;
    CatalogueAnswer catalogue_;
    ProductImports imports_;
    FailureLimiter pin_failures_;
    FailureLimiter terminal_pin_failures_;
    FailureLimiter pairing_failures_;
    FailureLimiter pairing_network_failures_;
    std::set<std::string> pin_checks_;
    Services services_;
    bool tls_on_ = false;
    std::unique_ptr<Listener> listener_;
    guint port_ = 0;
    std::set<WorkerJob *> jobs_;
    std::unique_ptr<ApiLayer> hooks_;  // only with test hooks
};

}  // namespace tarvik::backoffice
