/*
 * Runs a back office for tests in two ways: as a Server inside the test process, on its own thread
 * and main loop, or as the built executable in a child process that reports readiness on stdout.
 * Requests go through HttpClient, whose get and post add the API prefix and bearer token before
 * calling send, or as bare bytes through RawConnection. Terminals are paired first, and the key
 * from that buys a token in sign_in; owners get a cookie and CSRF token instead, which
 * admin_request attaches. Storage is in memory, a file in a temporary directory, or a new
 * PostgreSQL schema when the environment names a cluster.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib/gstdio.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sstream>

#include "admin.hpp"
#include "demo_data.hpp"
#include "owner_accounts.hpp"
#include "security.hpp"

namespace tarvik::backoffice::testing {

// A variable that is set but empty counts as not testing on PostgreSQL.
bool testing_postgres() {
    const char *conninfo = g_getenv("TARVIK_TEST_POSTGRES");
    return conninfo != nullptr && *conninfo != '\0';
}

// Call this only when testing_postgres() is true, since the variable is read here without a null
// check. Each call creates another schema, so keep the returned string to reach the same data
// again.
std::string fresh_postgres_database() {
    static std::atomic<int> made{0};
    const std::string base = g_getenv("TARVIK_TEST_POSTGRES");
    // The process id keeps test processes running side by side apart, and the counter separates
    // calls within one: t4711_1, then t4711_2.
    const std::string schema = "t" + std::to_string(getpid()) + "_" + std::to_string(++made);
    PGconn *connection = PQconnectdb(base.c_str());
    const bool connected = PQstatus(connection) == CONNECTION_OK;
    if (connected) {
        PQclear(PQexec(connection, ("CREATE SCHEMA " + schema).c_str()));
    }
    // The message lives inside the connection, so it is copied before PQfinish frees it. PQfinish
    // is needed after a failed connect too.
    const std::string error = connected ? "" : PQerrorMessage(connection);
    PQfinish(connection);
    if (!connected) {
        throw std::runtime_error("cannot reach the test cluster: " + error);
    }
    // With search_path in the connection string, every connection opened with it finds unqualified
    // table names in this schema. The option is appended as a keyword and value, so the base must
    // have that form and not be a URI.
    return base + " options='-c search_path=" + schema + "'";
}

std::string test_database(const TempDir &dir, const std::string &name) {
    return testing_postgres() ? fresh_postgres_database() : dir.path(name);
}

ServerConfig RunningServer::test_config() {
    ServerConfig config;
    config.db_path = testing_postgres() ? fresh_postgres_database() : ":memory:";
    config.test_hooks = true;
    return config;
}

// Returns once the server listens, or throws what went wrong on its thread. The Server is built,
// run and destroyed on that one thread; the promise carries the port or the exception back.
RunningServer::RunningServer(ServerConfig config, bool demo) {
    if (!init_crypto()) {
        throw std::runtime_error("libsodium is unusable");
    }
    auto port = started_.get_future();
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, config = std::move(config), demo] {
        // Sources that GLib and libsoup attach to the thread's default context land in context_
        // this way, where the loop below dispatches them.
        g_main_context_push_thread_default(context_);
        try {
            server_ = std::make_unique<Server>(config);
            if (demo) {
                seed_demo(server_->store());
            }
            g_autoptr(GError) error = nullptr;
            if (!server_->listen("127.0.0.1", 0, &error)) {
                throw std::runtime_error(error->message);
            }
            // The port is known only after listen, as port 0 lets the system choose. A client may
            // connect before the loop runs; the kernel queues the connection until then.
            started_.set_value(server_->port());
        } catch (...) {
            started_.set_exception(std::current_exception());
            server_.reset();
            g_main_context_pop_thread_default(context_);
            return;
        }
        g_main_loop_run(loop_);
        // Destroyed here, with context_ still the thread's default, and before the drain below,
        // which handles what the closing leaves behind.
        server_.reset();
        // Let the server's closing connections finish their callbacks.
        while (g_main_context_iteration(context_, FALSE)) {}
        g_main_context_pop_thread_default(context_);
    });
    try {
        port_ = port.get();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup is repeated here. The
        // join comes first: the thread still uses context_, and destroying a joinable std::thread
        // ends the process.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw;
    }
}

RunningServer::~RunningServer() {
    // The quit is queued for the server's thread and not called directly. A direct quit that came
    // before g_main_loop_run had started would be lost and the join would hang; a queued one waits
    // until the loop runs.
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::string RunningServer::pairing_code() {
    return call([](Server &server) { return issue_pairing_code(server.store(), wall_clock(), 3600); });
}

// The name must be given in lower case, as send() stores the keys that way. A missing header and
// an empty one both give an empty string.
std::string HttpResponse::header(const std::string &name) const {
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
}

HttpClient::HttpClient(std::string base_url, const std::string &trust)
    : base_url_(std::move(base_url)), session_(soup_session_new_with_options("timeout", 30, nullptr)) {
    if (!trust.empty()) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GTlsDatabase) database = g_tls_file_database_new(trust.c_str(), &error);
        EXPECT_NE(database, nullptr) << (error ? error->message : "");
        soup_session_set_tls_database(session_, database);
    }
}

HttpClient::~HttpClient() { g_object_unref(session_); }

// When no answer arrives, status keeps its initial value and error holds the reason; HTTP errors
// such as 404 are ordinary answers with a status and a body.
HttpResponse HttpClient::send(const char *method, const std::string &path, const std::optional<std::string> &body,
                              const Headers &headers) {
    HttpResponse response;
    g_autoptr(SoupMessage) message = soup_message_new(method, (base_url_ + path).c_str());
    if (message == nullptr) {
        response.error = "bad address " + path;
        return response;
    }
    SoupMessageHeaders *request_headers = soup_message_get_request_headers(message);
    for (const auto &[name, value] : headers) {
        // Replace, not append: when a name occurs twice in the list, the later value wins.
        // admin_request relies on this to let its extra headers override its own.
        soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    }
    if (body) {
        g_autoptr(GBytes) bytes = g_bytes_new(body->data(), body->size());
        // Copied: setting the body replaces the header the pointer points into.
        const char *given = soup_message_headers_get_one(request_headers, "Content-Type");
        const std::string type = given != nullptr ? given : "application/json";
        soup_message_set_request_body_from_bytes(message, type.c_str(), bytes);
    }
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) answer = soup_session_send_and_read(session_, message, nullptr, &error);
    if (answer == nullptr) {
        response.error = error != nullptr ? error->message : "no answer";
        return response;
    }
    response.status = soup_message_get_status(message);
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(answer, &size));
    response.body.assign(data != nullptr ? data : "", size);
    // Parsing without exceptions: a body that is not JSON gives a discarded value, for which
    // is_object() is false.
    response.json = Json::parse(response.body, nullptr, false);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char *name = nullptr;
    const char *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        auto &slot = response.headers[key];
        // Repeated headers are joined in order of arrival, so values a and b under one name become
        // "a, b".
        slot += slot.empty() ? value : std::string(", ") + value;
    }
    return response;
}

namespace {
Headers auth(const std::string &token) {
    Headers headers{{"Accept", "application/json"}};
    // An empty token leaves the header out altogether, which is how calls made before sign-in are
    // sent.
    if (!token.empty()) {
        headers.emplace_back("Authorization", "Bearer " + token);
    }
    return headers;
}
}  // namespace

// Routes are given without the prefix: "/new-sale" goes to "/api/v1/new-sale". Anything outside it
// has to use send() directly.
HttpResponse HttpClient::get(const std::string &route, const std::string &token) {
    return send("GET", "/api/v1" + route, std::nullopt, auth(token));
}

HttpResponse HttpClient::post(const std::string &route, const Json &body, const std::string &token) {
    return post_text(route, body.dump(), token);
}

// The text goes out unchanged and unchecked, so a body that is not valid JSON can be posted too.
HttpResponse HttpClient::post_text(const std::string &route, const std::string &text, const std::string &token) {
    return send("POST", "/api/v1" + route, text, auth(token));
}

// A failed connect leaves fd_ at -1; send() then returns false and the read methods return an
// empty string at once.
RawConnection::RawConnection(guint port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() { close_now(); }

void RawConnection::close_now() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting the descriptor makes a second call harmless. Without it the destructor could
        // close a number the system has since given to another file.
        fd_ = -1;
    }
}

bool RawConnection::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed peer into an error return, where SIGPIPE would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return fd_ >= 0;
}

// Reads what arrives until `done` says the text is complete, the peer
// closes or the time is up.
std::string RawConnection::read_while(int timeout_ms, const std::function<bool(const std::string &)> &done) {
    std::string out;
    // The deadline is fixed once, in microseconds (500 ms is 500000), so a peer that sends a byte
    // now and then cannot extend the wait.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    while (fd_ >= 0 && !closed_ && !done(out)) {
        const gint64 left = (end - g_get_monotonic_time()) / 1000;
        pollfd poll_fd{fd_, POLLIN, 0};
        if (left <= 0 || poll(&poll_fd, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result an error such as a reset. Both count as
        // closed, and later reads return at once.
        if (got <= 0) {
            closed_ = true;
        } else {
            out.append(buffer, static_cast<size_t>(got));
        }
    }
    return out;
}

// Returns at the close or when the time is up; the text alone does not tell which.
std::string RawConnection::read_until_closed(int timeout_ms) {
    return read_while(timeout_ms, [](const std::string &) { return false; });
}

// Stops at the blank line after the headers. Body bytes that came in the same read are returned as
// well and are not kept for the next call.
std::string RawConnection::read_head(int timeout_ms) {
    return read_while(timeout_ms, [](const std::string &text) { return text.find("\r\n\r\n") != std::string::npos; });
}

namespace {
// Runs in the child between fork and exec, so the limit applies to the server and not to the test.
// Zero keeps the inherited limit; otherwise the hard limit is lowered with the soft one.
void limit_files(gpointer data) {
    const auto max_files = *static_cast<unsigned *>(data);
    if (max_files != 0) {
        const rlimit limit{max_files, max_files};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
}  // namespace

// Starts the executable and blocks until its first line on stdout, which is parsed into ready_.
// The arguments are taken by value because argv points into the strings, which must live until the
// spawn.
ChildServer::ChildServer(std::vector<std::string> args, unsigned max_files) {
    std::vector<char *> argv;
    std::string exe = TARVIK_BACKOFFICE_EXE;
    std::string ready = "--ready-json";
    argv.push_back(exe.data());
    argv.push_back(ready.data());
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    gint out_fd = -1;
    g_autoptr(GError) error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would detach the child, and stop() could not get its
    // exit status from waitpid.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, limit_files, &max_files,
                                  &pid_, nullptr, &out_fd, &err_fd_, &error)) {
        ADD_FAILURE() << "cannot start the back office: " << error->message;
        return;
    }
    g_autoptr(GIOChannel) channel = g_io_channel_unix_new(out_fd);
    // Closes the pipe when the constructor ends; nothing the child prints to stdout after the
    // first line is read.
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_autofree char *line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
        ready_ = Json::parse(line, nullptr, false);
    }
    EXPECT_TRUE(ready_.is_object()) << "no ready line";
}

ChildServer::~ChildServer() {
    // stop() and kill_now() set pid_ to 0 once the child is reaped, so a process that later gets
    // the same id is not signalled here.
    if (pid_ != 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    if (err_fd_ >= 0) {
        ::close(err_fd_);
    }
}

std::size_t ChildServer::open_descriptors() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/fd";
    g_autoptr(GDir) dir = g_dir_open(path.c_str(), 0, nullptr);
    std::size_t count = 0;
    // Each entry in this directory is one open descriptor; g_dir_read_name leaves out "." and
    // "..". A directory that cannot be opened gives 0.
    while (dir != nullptr && g_dir_read_name(dir) != nullptr) {
        ++count;
    }
    return count;
}

std::size_t ChildServer::resident_kb() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    g_autofree char *status = nullptr;
    if (!g_file_get_contents(path.c_str(), &status, nullptr, nullptr)) {
        return 0;
    }
    const char *line = std::strstr(status, "VmRSS:");
    // The 6 skips the label "VmRSS:". From "VmRSS:   51234 kB" strtoull passes the blanks, stops
    // at the unit and gives 51234.
    return line != nullptr ? std::strtoull(line + 6, nullptr, 10) : 0;
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS, or -1 when no child is
// left to stop.
int ChildServer::stop() {
    int status = -1;
    if (pid_ == 0) {
        return status;
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
    char buffer[4096];
    ssize_t got = 0;
    // The child has exited, so the read runs through what is left in the pipe to its end.
    while (err_fd_ >= 0 && (got = read(err_fd_, buffer, sizeof buffer)) > 0) {
        errors_.append(buffer, static_cast<size_t>(got));
    }
    return status;
}

// SIGKILL cannot be caught, so none of the server's shutdown code runs. The wait makes sure the
// process is gone before a caller starts another on the same database.
void ChildServer::kill_now() {
    if (pid_ == 0) {
        return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
}

std::string pair_terminal(RunningServer &server, HttpClient &client) {
    const std::string code = server.pairing_code();
    const HttpResponse answer = client.post(
        "/auth/register-device", {{"code", {{"raw", code}, {"productUuid", "#" + code}, {"labelUuid", nullptr}}},
                                  {"is_safe", false},
                                  {"finger_print", "test-fingerprint"},
                                  {"client", "tarvik-pos"},
                                  {"runtime", "browser"}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json.value("key", "");
}

std::string sign_in(HttpClient &client, const std::string &terminal_key, const std::string &email,
                    const std::string &pin) {
    const HttpResponse answer =
        client.post("/auth/login", {{"email", email},
                                    {"password", pin},
                                    {"terminal_token", terminal_key},
                                    {"abilities", {"pos:access", "pos:transactions", "pos:offline-sync"}}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    // A failed EXPECT does not end the function, so an answer that is not a JSON object can reach
    // this line and must give an empty token.
    return answer.json.is_object() ? answer.json["data"].value("token", "") : "";
}

std::int64_t add_owner_account(RunningServer &server, const std::string &email, const std::string &role,
                               const std::string &password) {
    const std::string hash = hash_pin(password);
    return server.call([&](Server &s) {
        const auto added = add_account(s.store(), {email, "Owner " + email, role}, hash, wall_clock());
        EXPECT_TRUE(std::holds_alternative<UserRow>(added)) << email;
        // When the account is refused the test is marked as failed and the id is 0.
        return std::holds_alternative<UserRow>(added) ? std::get<UserRow>(added).id : std::int64_t{0};
    });
}

HttpResponse owner_sign_in_answer(HttpClient &client, const std::string &email, const std::string &password) {
    return client.send("POST", "/admin/api/session", Json{{"email", email}, {"password", password}}.dump(),
                       {{"Content-Type", "application/json"}});
}

OwnerSession owner_sign_in(RunningServer &server, HttpClient &client, const std::string &email,
                           const std::string &role) {
    OwnerSession session;
    // The account comes first, and its default password has to be kOwnerPassword, which the
    // sign-in below sends.
    session.user_id = add_owner_account(server, email, role);
    const HttpResponse answer = owner_sign_in_answer(client, email, kOwnerPassword);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const std::string cookie = answer.header("set-cookie");
    // Only the name and value go back to the server: "sid=abc; Path=/" becomes "sid=abc". Without
    // a semicolon the whole text is kept.
    session.cookie = cookie.substr(0, cookie.find(';'));
    session.csrf = answer.json.is_object() ? answer.json.value("csrf", "") : "";
    return session;
}

HttpResponse admin_request(HttpClient &client, const char *method, const std::string &route,
                           const OwnerSession &session, const std::optional<Json> &body, const Headers &extra) {
    Headers headers{{"Accept", "application/json"}};
    // An empty cookie or CSRF token leaves its header out, so a session without them makes a
    // request that is not signed in.
    if (!session.cookie.empty()) {
        headers.emplace_back("Cookie", session.cookie);
    }
    if (!session.csrf.empty()) {
        headers.emplace_back("X-CSRF-Token", session.csrf);
    }
    if (body) {
        headers.emplace_back("Content-Type", "application/json");
    }
    headers.insert(headers.end(), extra.begin(), extra.end());
    return client.send(method, "/admin/api" + route, body ? std::optional<std::string>(body->dump()) : std::nullopt,
                       headers);
}

Json sale_body(const std::string &transaction_id, std::int64_t product_id, int quantity) {
    // The amounts follow from the fixed price: a quantity of 3 gives a subtotal and total of 3600.
    // The extra braces around the product make it a list with one object.
    return {{"transaction_id", transaction_id},
            {"user_id", 1},
            {"client_id", 1},
            {"payment_method", "cash"},
            {"is_refund", false},
            {"products", {{{"id", product_id}, {"quantity", quantity}, {"price", 1200}, {"discount", 0}}}},
            {"labels", Json::array()},
            {"subtotal", 1200 * quantity},
            {"discount_total", 0},
            {"total", 1200 * quantity},
            {"customer_name", nullptr},
            {"customer_phone", nullptr},
            {"customer_email", nullptr},
            {"state", "fresh"}};
}

TempDir::TempDir() {
    g_autofree char *dir = g_dir_make_tmp("backoffice-test-XXXXXX", nullptr);
    path_ = dir != nullptr ? dir : "";
}

TempDir::~TempDir() {
    if (GDir *dir = g_dir_open(path_.c_str(), 0, nullptr)) {
        while (const char *name = g_dir_read_name(dir)) {
            // g_remove takes files and empty directories only, so tests should keep their files
            // directly in this directory for g_rmdir to succeed.
            g_remove(path(name).c_str());
        }
        g_dir_close(dir);
    }
    g_rmdir(path_.c_str());
}

// Runs the command inside the test process, with input as its standard input and both outputs
// caught as strings.
AdminRun admin(const std::vector<std::string> &args, const std::string &input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    AdminIo io{in, out, err, false};
    const int status = run_admin(args, io);
    return {status, out.str(), err.str()};
}

}  // namespace tarvik::backoffice::testing
