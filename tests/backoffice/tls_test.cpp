// HTTPS with a certificate made for the test, and a client that trusts it.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Makes a throwaway certificate and key for each test. A fatal assertion cannot stand in a
// constructor, so the outcome is kept in "made" and the tests that need a working certificate
// check it first.
class Tls : public ::testing::Test {
protected:
    // GLib replaces the six X's with a unique name and returns an allocated string, which the
    // destructor frees.
    Tls() : dir_(g_dir_make_tmp("backoffice-tls-XXXXXX", nullptr)) {
        cert = std::string(dir_) + "/cert.pem";
        key = std::string(dir_) + "/key.pem";
        // A self-signed certificate, so the same file serves as the server's identity and the
        // client's trust anchor. -nodes leaves the key without a passphrase, which nobody could
        // type here. The address is given as subjectAltName because clients match an IP address
        // there. The array points into cert and key, so both must be set before it, and the null
        // ends the list.
        const char *argv[] = {"openssl",
                              "req",
                              "-x509",
                              "-newkey",
                              "ec",
                              "-pkeyopt",
                              "ec_paramgen_curve:prime256v1",
                              "-nodes",
                              "-days",
                              "1",
                              "-subj",
                              "/CN=127.0.0.1",
                              "-addext",
                              "subjectAltName=IP:127.0.0.1",
                              "-keyout",
                              key.c_str(),
                              "-out",
                              cert.c_str(),
                              nullptr};
        int status = 0;
        // g_spawn_sync returning true means only that openssl was started and waited for; its exit
        // status needs the second check, which runs only if the first succeeded. The cast is there
        // for the parameter type.
        made = g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr,
                            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                     G_SPAWN_STDERR_TO_DEV_NULL),
                            nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
               g_spawn_check_wait_status(status, nullptr);
    }
    // g_rmdir removes only an empty directory, so the files go first. Unlinking a file that
    // openssl never made merely fails.
    ~Tls() override {
        g_unlink(cert.c_str());
        g_unlink(key.c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }

    // Returned by value, so a test may spoil its own copy, as the missing-key test does.
    ServerConfig config() const {
        ServerConfig c = RunningServer::test_config();
        c.tls_cert_path = cert;
        c.tls_key_path = key;
        return c;
    }

    char *dir_;
    std::string cert;
    std::string key;
    bool made = false;
};

TEST_F(Tls, PairingSignInAndSalesWorkOverHttpsOnly) {
    ASSERT_TRUE(made) << "openssl could not make a certificate";
    RunningServer server(config());
    // rfind with position 0 looks only at the start, so this is a "starts with" test.
    ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);
    HttpClient client(server.base_url(), cert);
    const std::string token = sign_in(client, pair_terminal(server, client));
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(client.get("/auth/verify", token).status, 200u);
    Json sale = sale_body("tx-tls", 1, 1);
    // Integer division keeps the class of the status: 201 / 100 is 2, as for other 2xx answers.
    EXPECT_EQ(client.post("/new-sale", sale, token).status / 100, 2u);

    // A client that does not trust the certificate gets nowhere...
    HttpClient untrusting(server.base_url());
    // Sent without a token, this would get 401 if the handshake succeeded; status 0 means that no
    // HTTP answer arrived.
    EXPECT_EQ(untrusting.get("/auth/verify").status, 0u);
    // ...and plain HTTP on that port is not served.
    RawConnection raw(server.port());
    // No token here either, so 401 is what a server speaking plain HTTP on this port would answer.
    // Its absence is the check.
    raw.send("GET /api/v1/auth/verify HTTP/1.1\r\nHost: shop\r\n\r\n");
    EXPECT_EQ(raw.read_until_closed(3000).find("HTTP/1.1 401"), std::string::npos);
}

// Over HTTPS the owner page's cookie is Secure: the browser never sends it in the clear.
TEST_F(Tls, TheOwnerPagesCookieIsSecure) {
    ASSERT_TRUE(made) << "openssl could not make a certificate";
    RunningServer server(config());
    HttpClient client(server.base_url(), cert);
    add_owner_account(server);
    const HttpResponse answer = owner_sign_in_answer(client, "owner@example.com", kOwnerPassword);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const std::string cookie = answer.header("set-cookie");
    // Compares everything from the first semicolon, so a lost, added or reordered attribute fails
    // while the session value before it may vary.
    EXPECT_EQ(cookie.substr(cookie.find(';')), "; HttpOnly; SameSite=Strict; Path=/admin; Secure");
    // A browser sends back only the part before the first semicolon, so the session keeps that;
    // the csrf value travels separately in the body.
    const OwnerSession session{0, cookie.substr(0, cookie.find(';')), answer.json.value("csrf", "")};
    EXPECT_EQ(admin_request(client, "GET", "/session", session).status, 200u);
    const HttpResponse out = admin_request(client, "DELETE", "/session", session);
    EXPECT_EQ(out.status, 204u);
    // Signing out sets the cookie again, and that header must carry Secure too.
    EXPECT_NE(out.header("set-cookie").find("; Secure"), std::string::npos);
}

TEST_F(Tls, AMissingCertificateStopsTheServerFromStarting) {
    ServerConfig broken = config();
    // The certificate path is left as it was and only the key is missing. The constructor itself
    // must throw, before anything is asked to serve.
    broken.tls_key_path = std::string(dir_) + "/missing.pem";
    EXPECT_THROW(Server server(broken), std::runtime_error);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
