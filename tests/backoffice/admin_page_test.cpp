// The owner's page built into the binary: served at /admin/ with its policy,
// its fingerprinted assets cached for good, and nothing else under /admin/
// but the owner's API.
#include <gtest/gtest.h>

#include <regex>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Each test starts its own server and asks it over HTTP, mostly through HttpClient. The markup's
// headers are checked first, then the asset paths found in its body are fetched one by one. The
// two cache rules depend on each other: a browser may keep an asset for a year without asking
// again, so a changed asset reaches it through a new path in markup that is revalidated. The last
// test asks for paths around the page and expects a 404 with no markup in it.
TEST(AdminPage, ServesTheMarkupWithAStrictPolicyAndNoCaching) {
    RunningServer server;
    HttpClient client(server.base_url());
    for (const char *path : {"/admin/", "/admin", "/admin/index.html"}) {
        const HttpResponse page = client.send("GET", path);
        ASSERT_EQ(page.status, 200u) << path;
        EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << path;
        EXPECT_NE(page.body.find("<title>Tarvik-POS back office</title>"), std::string::npos) << path;
        EXPECT_EQ(page.header("cache-control"), "no-cache") << "the markup names the current assets: " << path;
        EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
        const std::string policy = page.header("content-security-policy");
        // The semicolon right after 'self' is part of the check: "script-src 'self' data:;" would
        // not match, so a second source in that directive fails the test.
        for (const char *part : {"default-src 'none'", "script-src 'self';", "style-src 'self';", "connect-src 'self';",
                                 "frame-ancestors 'none'", "object-src 'none'", "base-uri 'none'"}) {
            EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
        }
        // Both schemes are listed because "http:" is not a substring of "https:".
        for (const char *loose : {"unsafe-eval", "unsafe-inline", "http:", "https:"}) {
            EXPECT_EQ(policy.find(loose), std::string::npos) << loose << " in " << policy;
        }
    }
}

TEST(AdminPage, ServesEveryAssetTheMarkupNamesWithItsTypeAndALongCache) {
    RunningServer server;
    HttpClient client(server.base_url());
    const HttpResponse page = client.send("GET", "/admin/");
    ASSERT_EQ(page.status, 200u);
    // Group 1 is the path without its quotes. The re delimiter is needed because the pattern
    // contains )" itself, which would end a plain raw string.
    const std::regex asset(R"re((?:src|href)="(/admin/assets/[^"]+)")re");
    int scripts = 0;
    int styles = 0;
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), asset), end; it != end; ++it) {
        const std::string path = (*it)[1];
        const HttpResponse file = client.send("GET", path);
        ASSERT_EQ(file.status, 200u) << path;
        EXPECT_FALSE(file.body.empty()) << path;
        EXPECT_EQ(file.header("cache-control"), "public, max-age=31536000, immutable") << path;
        EXPECT_FALSE(file.has_header("content-security-policy")) << path;
        const std::string type = file.header("content-type");
        if (path.ends_with(".js")) {
            EXPECT_EQ(type, "text/javascript; charset=utf-8") << path;
            scripts += 1;
        } else if (path.ends_with(".css")) {
            EXPECT_EQ(type, "text/css; charset=utf-8") << path;
            styles += 1;
        }
    }
    // Without these minimums, a page whose links the pattern misses would pass with the loop never
    // run.
    EXPECT_GE(scripts, 1) << page.body;
    EXPECT_GE(styles, 1) << page.body;
}

TEST(AdminPage, RefusesWhatIsNotThePage) {
    RunningServer server;
    HttpClient client(server.base_url());
    // /administrator shares the first letters of /admin, so matching by bare prefix would wrongly
    // serve it.
    for (const char *path :
         {"/admin/assets/missing.js", "/admin/secret", "/admin/assets", "/administrator", "/admin/api/no-such-route"}) {
        const HttpResponse refused = client.send("GET", path);
        EXPECT_EQ(refused.status, 404u) << path;
        EXPECT_EQ(refused.body.find("<html"), std::string::npos) << path;
    }
    // Dot segments as sent, which an HTTP client would have removed first.
    for (const char *path : {"/admin/assets/../index.html", "/admin/assets/..%2findex.html"}) {
        RawConnection raw(server.port());
        ASSERT_TRUE(raw.connected());
        // Connection: close asks the server to hang up after its answer, which read_until_closed
        // waits for, so each path needs a new connection. %2f is an encoded slash: resolved, both
        // targets would name the page.
        raw.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string answer = raw.read_until_closed(5000);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << path << "\n" << answer.substr(0, 200);
        EXPECT_EQ(answer.find("<html"), std::string::npos) << path;
    }
    const HttpResponse post = client.send("POST", "/admin/", "{}");
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");
    EXPECT_EQ(client.get("/products/all").status, 200u) << "the terminals' API answers beside the page";
}

}  // namespace
}  // namespace tarvik::backoffice::testing
