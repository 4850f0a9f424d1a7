#pragma once
// A back office running on its own thread and main context, and a small
// blocking HTTP client (libsoup's SoupSession) to talk to it.

#include <libsoup/soup.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server.hpp"

namespace tarvik::backoffice::testing {

// On the PostgreSQL pass (TARVIK_TEST_POSTGRES names the test cluster) each
// test's database is a schema of its own there; otherwise SQLite.
bool testing_postgres();
// A connection string to a new, empty schema on the test cluster.
std::string fresh_postgres_database();
class TempDir;
// The database of a test that keeps one across servers and commands: the
// file `name` in `dir`, or a fresh schema on the PostgreSQL pass.
std::string test_database(const TempDir &dir, const std::string &name);

class RunningServer {
public:
    // Starts a server on 127.0.0.1 with an ephemeral port; seeds the demo shop when asked.
    explicit RunningServer(ServerConfig config = test_config(), bool demo = true);
    RunningServer(const RunningServer &) = delete;
    RunningServer &operator=(const RunningServer &) = delete;
    ~RunningServer();

    static ServerConfig test_config();

    std::string base_url() const {
        return std::string(server_->tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    guint port() const { return port_; }

    // Runs `work` on the server's thread and waits for its result.
    template <typename Work>
    auto call(Work work) -> decltype(work(std::declval<Server &>())) {
        using Result = decltype(work(std::declval<Server &>()));
        std::packaged_task<Result()> task([&] { return work(*server_); });
        auto done = task.get_future();
        g_main_context_invoke(
            context_,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::packaged_task<Result()> *>(data))();
                return G_SOURCE_REMOVE;
            },
            &task);
        return done.get();
    }

    // A fresh one-time pairing code.
    std::string pairing_code();

private:
    GMainContext *context_ = nullptr;
    GMainLoop *loop_ = nullptr;
    std::unique_ptr<Server> server_;
    guint port_ = 0;
    std::promise<guint> started_;
    std::thread thread_;
};

struct HttpResponse {
    guint status = 0;  // 0: no answer (the error says why)
    std::string body;
    Json json;                                   // the body parsed, or discarded
    std::map<std::string, std::string> headers;  // lower-case names
    std::string error;

    std::string header(const std::string &name) const;
    bool has_header(const std::string &name) const { return headers.count(name) != 0; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
public:
    // `trust`: the certificate file an https server must present, if any.
    explicit HttpClient(std::string base_url, const std::string &trust = "");
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;
    ~HttpClient();

    HttpResponse send(const char *method, const std::string &path, const std::optional<std::string> &body = {},
                      const Headers &headers = {});
    // Under /api/v1, JSON, with a bearer token when one is given.
    HttpResponse get(const std::string &route, const std::string &token = "");
    HttpResponse post(const std::string &route, const Json &body, const std::string &token = "");
    HttpResponse post_text(const std::string &route, const std::string &text, const std::string &token = "");

private:
    std::string base_url_;
    SoupSession *session_;
};

// A bare TCP connection to 127.0.0.1, for what well-behaved clients never send.
class RawConnection {
public:
    explicit RawConnection(guint port);
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    ~RawConnection();

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // What arrives until the server closes the connection or `timeout_ms` passes.
    std::string read_until_closed(int timeout_ms);
    // One answer's head: what arrives up to the blank line (or the timeout).
    std::string read_head(int timeout_ms);
    // True once the server has closed the connection (end of stream or reset).
    bool closed() const { return closed_; }
    void close_now();

private:
    std::string read_while(int timeout_ms, const std::function<bool(const std::string &)> &done);

    int fd_ = -1;
    bool closed_ = false;
};

// The back-office program in a child process, started with --ready-json;
// killed when the test lets go of it.
class ChildServer {
public:
    // `max_files`: the child's descriptor limit, 0 to inherit.
    explicit ChildServer(std::vector<std::string> args, unsigned max_files = 0);
    ChildServer(const ChildServer &) = delete;
    ChildServer &operator=(const ChildServer &) = delete;
    ~ChildServer();

    const Json &ready() const { return ready_; }
    guint port() const { return ready_.value("port", 0u); }
    std::size_t open_descriptors() const;
    std::size_t resident_kb() const;
    // SIGTERM, then waits; returns the wait status. Its stderr is kept.
    int stop();
    // SIGKILL, then waits: the process ends wherever it is.
    void kill_now();
    const std::string &error_output() const { return errors_; }

private:
    GPid pid_ = 0;
    int err_fd_ = -1;
    Json ready_;
    std::string errors_;
};

// A private directory that is removed, with what it holds, at the end.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();
    std::string path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An administration command run in-process, standard input given as text.
struct AdminRun {
    int status = -1;
    std::string out;
    std::string err;
};
AdminRun admin(const std::vector<std::string> &args, const std::string &input = "");

// Pairs a new terminal with a fresh code; returns its key.
std::string pair_terminal(RunningServer &server, HttpClient &client);
// Signs a demo staff member in on the terminal; returns the bearer token.
std::string sign_in(HttpClient &client, const std::string &terminal_key, const std::string &email = "amara@example.com",
                    const std::string &pin = "1234");
// The owner's page: an account added straight into the server's database
// (role "owner" or "manager"), its id.
inline constexpr const char *kOwnerPassword = "counter-top-42";
std::int64_t add_owner_account(RunningServer &server, const std::string &email = "owner@example.com",
                               const std::string &role = "owner", const std::string &password = kOwnerPassword);
// POST /admin/api/session with the e-mail and password; the answer.
HttpResponse owner_sign_in_answer(HttpClient &client, const std::string &email, const std::string &password);
// A signed-in session of the owner's page: what the page sends back.
struct OwnerSession {
    std::int64_t user_id = 0;
    std::string cookie;  // "tarvik_admin=TOKEN", for a Cookie header
    std::string csrf;    // empty: requests go without an X-CSRF-Token
};
// Adds the account and signs it in; fails the test when sign-in fails.
OwnerSession owner_sign_in(RunningServer &server, HttpClient &client, const std::string &email = "owner@example.com",
                           const std::string &role = "owner");
// A request under /admin/api with the session's cookie and CSRF token, and
// JSON `body` when given.
HttpResponse admin_request(HttpClient &client, const char *method, const std::string &route,
                           const OwnerSession &session, const std::optional<Json> &body = std::nullopt,
                           const Headers &extra = {});
// A sale body as the terminal builds it.
Json sale_body(const std::string &transaction_id, std::int64_t product_id = 1, int quantity = 1);

}  // namespace tarvik::backoffice::testing
