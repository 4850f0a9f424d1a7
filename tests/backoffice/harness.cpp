#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "demo_data.hpp"
#include "security.hpp"

namespace tarvik::backoffice::testing {

ServerConfig RunningServer::test_config() {
    ServerConfig config;
    config.db_path = ":memory:";
    config.test_hooks = true;
    return config;
}

RunningServer::RunningServer(ServerConfig config, bool demo) {
    if (!init_crypto()) {
        throw std::runtime_error("libsodium is unusable");
    }
    auto port = started_.get_future();
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, config = std::move(config), demo] {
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
            started_.set_value(server_->port());
        } catch (...) {
            started_.set_exception(std::current_exception());
            server_.reset();
            g_main_context_pop_thread_default(context_);
            return;
        }
        g_main_loop_run(loop_);
        server_.reset();
        // Let the server's closing connections finish their callbacks.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    });
    try {
        port_ = port.get();
    } catch (...) {
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw;
    }
}

RunningServer::~RunningServer() {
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

std::string HttpResponse::header(const std::string &name) const {
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
}

HttpClient::HttpClient(std::string base_url)
    : base_url_(std::move(base_url)), session_(soup_session_new_with_options("timeout", 30, nullptr)) {}

HttpClient::~HttpClient() { g_object_unref(session_); }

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
        soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    }
    if (body) {
        g_autoptr(GBytes) bytes = g_bytes_new(body->data(), body->size());
        const char *type = soup_message_headers_get_one(request_headers, "Content-Type");
        soup_message_set_request_body_from_bytes(message, type != nullptr ? type : "application/json", bytes);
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
    response.json = Json::parse(response.body, nullptr, false);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char *name = nullptr;
    const char *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        auto &slot = response.headers[key];
        slot += slot.empty() ? value : std::string(", ") + value;
    }
    return response;
}

namespace {
Headers auth(const std::string &token) {
    Headers headers{{"Accept", "application/json"}};
    if (!token.empty()) {
        headers.emplace_back("Authorization", "Bearer " + token);
    }
    return headers;
}
}  // namespace

HttpResponse HttpClient::get(const std::string &route, const std::string &token) {
    return send("GET", "/api/v1" + route, std::nullopt, auth(token));
}

HttpResponse HttpClient::post(const std::string &route, const Json &body, const std::string &token) {
    return post_text(route, body.dump(), token);
}

HttpResponse HttpClient::post_text(const std::string &route, const std::string &text, const std::string &token) {
    return send("POST", "/api/v1" + route, text, auth(token));
}

std::string pair_terminal(RunningServer &server, HttpClient &client) {
    const std::string code = server.pairing_code();
    const HttpResponse answer = client.post(
        "/auth/register-device",
        {{"code", {{"raw", code}, {"productUuid", "#" + code}, {"labelUuid", nullptr}}},
         {"is_safe", false},
         {"finger_print", "test-fingerprint"},
         {"client", "tarvik-pos"},
         {"runtime", "browser"}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json.value("key", "");
}

std::string sign_in(HttpClient &client, const std::string &terminal_key, const std::string &email,
                    const std::string &pin) {
    const HttpResponse answer = client.post(
        "/auth/login", {{"email", email}, {"password", pin}, {"terminal_token", terminal_key},
                        {"abilities", {"pos:access", "pos:transactions", "pos:offline-sync"}}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json.is_object() ? answer.json["data"].value("token", "") : "";
}

Json sale_body(const std::string &transaction_id, std::int64_t product_id, int quantity) {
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

}  // namespace tarvik::backoffice::testing
