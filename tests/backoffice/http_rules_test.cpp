// Rules every route shares: CORS, body size, unknown paths and methods, and
// the built page served at /.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "http.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Each test starts its own server in the test process, on a free loopback port, and drives it over
// HTTP with a blocking client, then judges status, headers and body. Settings are changed on a
// copy of the test configuration before the server is built, because the server takes them at
// construction. The client's get and post helpers work under /api/v1 while send takes the path as
// written, which is how the tests reach the root page and the test routes. Refusals are mostly
// checked for a readable JSON message as well as a status.
TEST(Cors, PreflightFromAllowedOriginsNamesOriginMethodsAndHeaders) {
    RunningServer server;
    HttpClient client(server.base_url());
    // Covers the app's own scheme and plain HTTP loopback with and without a port. The answer must
    // echo the exact origin asked with, so one fixed value could not pass all four rounds.
    for (const char *origin :
         {"tarvik://localhost", "http://127.0.0.1:5173", "http://localhost:8080", "http://localhost"}) {
        const HttpResponse answer = client.send("OPTIONS", "/api/v1/new-sale", std::nullopt,
                                                {{"Origin", origin},
                                                 {"Access-Control-Request-Method", "POST"},
                                                 {"Access-Control-Request-Headers", "authorization,content-type"}});
        EXPECT_EQ(answer.status, 204u) << origin;
        EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
        EXPECT_NE(answer.header("access-control-allow-methods").find("POST"), std::string::npos);
        EXPECT_NE(answer.header("access-control-allow-methods").find("DELETE"), std::string::npos);
        EXPECT_NE(answer.header("access-control-allow-headers").find("Authorization"), std::string::npos);
        EXPECT_NE(answer.header("access-control-allow-headers").find("Content-Type"), std::string::npos);
        // The answer differs by origin, so a cache must be told not to hand one origin's copy to
        // another.
        EXPECT_NE(answer.header("vary").find("Origin"), std::string::npos);
        EXPECT_FALSE(answer.has_header("access-control-allow-credentials"));
    }
    // The actual answer names the origin too, never "*".
    const HttpResponse real =
        client.send("GET", "/api/v1/products/all", std::nullopt, {{"Origin", "tarvik://localhost"}});
    EXPECT_EQ(real.status, 200u);
    EXPECT_EQ(real.header("access-control-allow-origin"), "tarvik://localhost");
}

TEST(Cors, OtherOriginsAreRefusedWithoutCorsHeaders) {
    RunningServer server;
    HttpClient client(server.base_url());
    // Near misses that a loose comparison would let through: an allowed host used as a prefix of a
    // longer name, the right host with the wrong scheme, and a port that is not a number. Browsers
    // send "null" for opaque origins such as sandboxed frames.
    for (const char *origin : {"http://evil.example", "http://127.0.0.1.evil.example", "https://localhost",
                               "http://localhost:80x", "null", "tarvik://localhost.evil"}) {
        const HttpResponse preflight = client.send("OPTIONS", "/api/v1/auth/login", std::nullopt,
                                                   {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
        EXPECT_EQ(preflight.status, 403u) << origin;
        EXPECT_FALSE(preflight.has_header("access-control-allow-origin")) << origin;
        // A browser may send a simple request without any preflight, so the real request has to be
        // refused on its origin too.
        const HttpResponse request = client.send("POST", "/api/v1/auth/login", "{}", {{"Origin", origin}});
        EXPECT_EQ(request.status, 403u) << origin;
        EXPECT_FALSE(request.json.value("message", "").empty());
    }
    // Calls the rule directly, without a server: an origin outside the loopback set passes when
    // the given list names it exactly.
    EXPECT_TRUE(origin_allowed("http://shop.example", {"http://shop.example"}));
}

TEST(Limits, OversizedAndChunkedBodiesAreRefusedBeforeReading) {
    ServerConfig config = RunningServer::test_config();
    config.max_body_bytes = 4096;
    RunningServer server(config);
    HttpClient client(server.base_url());
    // 5000 bytes against a limit of 4096. No token is sent, so the 413 also shows that size is
    // judged without a sign-in.
    const HttpResponse big = client.post_text("/new-sale", std::string(5000, ' '));
    EXPECT_EQ(big.status, 413u);
    EXPECT_FALSE(big.json.value("message", "").empty());
    // The JSON is 22 bytes and the padding 3000, so 3022 stays under 4096. Trailing spaces are
    // valid JSON, which lets the body parse normally.
    const HttpResponse within =
        client.post_text("/auth/device-activation", R"({"terminal_token":"x"})" + std::string(3000, ' '));
    EXPECT_EQ(within.status, 200u);
}

TEST(BadInput, EveryBodyTakingRouteRefusesGarbageWithAMessageAndKeepsServing) {
    RunningServer server;
    HttpClient client(server.base_url());
    // A valid token lets the garbage get past the sign-in check; a 401 would fail the status check
    // below.
    const std::string token = sign_in(client, pair_terminal(server, client));
    // Mixes broken syntax, valid JSON of the wrong shape, wrong field types and invalid UTF-8. The
    // explicit lengths matter for the last entry: without the 9, the string would end at the
    // embedded NUL.
    const std::vector<std::string> bodies{
        "",
        "{",
        "[]",
        "null",
        "\"text\"",
        "42",
        "{\"a\":1}}",
        std::string("\xff\xfe{}", 4),
        "{\"code\":\"\xc3\x28\"}",
        std::string(100, '{'),
        "{\"email\":[],\"password\":{},\"terminal_token\":1}",
        "{\"transaction_id\":[1],\"products\":\"all\"}",
        std::string("{\"x\":\"\0\"}", 9),
    };
    for (const char *route : {"/auth/register-device", "/auth/device-activation", "/auth/login", "/new-sale"}) {
        for (const std::string &body : bodies) {
            const HttpResponse answer = client.post_text(route, body, token);
            // Activation may answer an unusable body with 200 and status "pairing". The exception
            // is tied to that route and that exact answer, so a 200 from another route still
            // fails.
            const bool activation_fallback = std::string(route) == "/auth/device-activation" && answer.status == 200u &&
                                             answer.json.value("status", "") == "pairing";
            if (!activation_fallback) {
                EXPECT_TRUE(answer.status == 400u || answer.status == 422u)
                    << route << " " << body << " -> " << answer.status << " " << answer.body;
            }
            EXPECT_FALSE(answer.json.value("message", "").empty()) << route << " " << body;
        }
    }
    // After 52 bad requests (4 routes by 13 bodies) the same session must still be accepted.
    EXPECT_EQ(client.get("/auth/verify", token).status, 200u);
}

TEST(Routing, UnknownPathsAndMethodsAnswerWithAMessage) {
    RunningServer server;
    HttpClient client(server.base_url());
    const HttpResponse missing = client.get("/no-such-thing");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_FALSE(missing.json.value("message", "").empty());
    const HttpResponse wrong_method = client.get("/new-sale");
    EXPECT_EQ(wrong_method.status, 405u);
    EXPECT_EQ(wrong_method.header("allow"), "POST");
    EXPECT_FALSE(wrong_method.json.value("message", "").empty());
    EXPECT_EQ(client.send("GET", "/").status, 404u) << "no page unless --page is given";
}

TEST(Routing, TestRoutesExistOnlyWithTestHooks) {
    ServerConfig config = RunningServer::test_config();
    // With the hooks off, these routes must look like unknown paths, hence 404 and not 403.
    config.test_hooks = false;
    RunningServer server(config, false);
    HttpClient client(server.base_url());
    EXPECT_EQ(client.send("POST", "/_test/faults", R"({"path":"/new-sale","status":500})").status, 404u);
    EXPECT_EQ(client.send("GET", "/_test/sales").status, 404u);
    EXPECT_EQ(client.send("POST", "/_test/pairing-code", "{}").status, 404u);
}

TEST(Page, ServesTheBuiltPageAndNothingOutsideIt) {
    g_autofree char *root = g_dir_make_tmp("backoffice-page-XXXXXX", nullptr);
    const std::string page = std::string(root) + "/dist";
    g_mkdir_with_parents((page + "/assets").c_str(), 0700);
    g_file_set_contents((page + "/index.html").c_str(), "<!doctype html><title>Tarvik</title>", -1, nullptr);
    g_file_set_contents((page + "/assets/app.js").c_str(), "export {};", -1, nullptr);
    // Sits one level above the served directory, so a path that climbs out of it would find a real
    // file.
    g_file_set_contents((std::string(root) + "/secret.txt").c_str(), "secret", -1, nullptr);
    {
        ServerConfig config = RunningServer::test_config();
        config.page_dir = page;
        RunningServer server(config, false);
        HttpClient client(server.base_url());
        const HttpResponse index = client.send("GET", "/");
        EXPECT_EQ(index.status, 200u);
        EXPECT_NE(index.header("content-type").find("text/html"), std::string::npos);
        EXPECT_NE(index.body.find("<title>Tarvik</title>"), std::string::npos);
        const std::string policy = index.header("content-security-policy");
        // The semicolon is part of the match: it proves 'self' is the last source listed, so
        // another one added after it would fail here.
        EXPECT_NE(policy.find("connect-src 'self';"), std::string::npos) << "the shell's policy: " << policy;
        EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << policy;
        const HttpResponse script = client.send("GET", "/assets/app.js");
        EXPECT_EQ(script.status, 200u);
        EXPECT_NE(script.header("content-type").find("javascript"), std::string::npos);
        EXPECT_FALSE(script.has_header("content-security-policy")) << "the markup's alone";
        // Climbs out directly, through a subdirectory and with percent-encoded dots, then tries a
        // missing file and a directory, which gets no listing.
        for (const char *path :
             {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/missing.js", "/assets"}) {
            const HttpResponse refused = client.send("GET", path);
            EXPECT_EQ(refused.status, 404u) << path;
            // The climbing paths contain the word themselves, so a 404 that echoed the path would
            // fail too.
            EXPECT_EQ(refused.body.find("secret"), std::string::npos) << path;
        }
        EXPECT_EQ(client.get("/products/all").status, 200u) << "the API still answers beside the page";
    }
    // The block above has ended, so the server is stopped before its files go. g_rmdir removes
    // only empty directories, hence files first, then the directories from the inside out.
    g_remove((std::string(root) + "/secret.txt").c_str());
    g_remove((page + "/assets/app.js").c_str());
    g_remove((page + "/index.html").c_str());
    g_rmdir((page + "/assets").c_str());
    g_rmdir(page.c_str());
    g_rmdir(root);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
