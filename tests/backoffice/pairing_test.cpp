// Pairing a terminal with a one-time code, and activating it with its key.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "harness.hpp"
#include "routes/routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice::testing {
namespace {

// The code is taken as any JSON value, because terminals send it as a record or as plain text. The
// other fields stay the same, so that the tests differ only in the code.
Json register_body(const Json &code) {
    return {
        {"code", code}, {"is_safe", true}, {"finger_print", "fp-1"}, {"client", "tarvik-pos"}, {"runtime", "shell"}};
}

TEST(Pairing, AcceptsTheCodeInEveryFormATerminalSends) {
    RunningServer server;
    HttpClient client(server.base_url());
    // What a camera or reader yields: the bare code, a URL carrying it in its
    // fragment, lower case, or plain text instead of the code record.
    const std::vector<std::function<Json(const std::string &)>> forms{
        [](const std::string &c) {
            // labelUuid is null here and absent in the later forms; neither may stop the pairing.
            return Json{{"raw", c}, {"productUuid", "#" + c}, {"labelUuid", nullptr}};
        },
        [](const std::string &c) {
            return Json{{"raw", "https://pair.example/t#" + c}, {"productUuid", "#" + c}};
        },
        [](const std::string &c) {
            std::string lower = c;
            // tolower is undefined for negative values, which a plain char may hold, so the
            // character goes through unsigned char first.
            for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return Json{{"raw", lower}};
        },
        [](const std::string &c) { return Json(c); },
    };
    std::set<std::string> keys;
    for (size_t i = 0; i < forms.size(); ++i) {
        // Every form gets a fresh code, since a code is used up by the pairing it allows.
        const HttpResponse answer =
            client.post("/auth/register-device", register_body(forms[i](server.pairing_code())));
        ASSERT_EQ(answer.status, 200u) << "form " << i << ": " << answer.body;
        EXPECT_EQ(answer.json["success"], true);
        const std::string key = answer.json.value("key", "");
        EXPECT_EQ(key.size(), 43u) << "256 random bits, base64url";
        keys.insert(key);
    }
    // A set drops duplicates, so equal sizes mean that every pairing got a key of its own.
    EXPECT_EQ(keys.size(), forms.size());
}

TEST(Pairing, ACodeWorksOnceAndBadCodesAreRefusedWithAMessage) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string code = server.pairing_code();
    ASSERT_EQ(client.post("/auth/register-device", register_body({{"raw", code}})).status, 200u);

    const HttpResponse again = client.post("/auth/register-device", register_body({{"raw", code}}));
    EXPECT_EQ(again.status, 422u);
    EXPECT_TRUE(again.json["errors"].contains("code"));
    EXPECT_FALSE(again.json.value("message", "").empty());

    const HttpResponse missing = client.post("/auth/register-device", {{"is_safe", false}});
    EXPECT_EQ(missing.status, 422u);
    EXPECT_TRUE(missing.json["errors"].contains("code"));

    const HttpResponse expired_code = [&] {
        // The -1 yields a code that has already expired when it is issued, so the test needs
        // neither to wait nor to move a clock.
        const std::string old = server.call([](Server &s) { return issue_pairing_code(s.store(), wall_clock(), -1); });
        return client.post("/auth/register-device", register_body({{"raw", old}}));
    }();
    EXPECT_EQ(expired_code.status, 422u);
}

TEST(Pairing, GuessingCodesIsLockedOut) {
    RunningServer server;
    HttpClient client(server.base_url());
    HttpResponse answer;
    // i % 8 + 2 runs through the digits 2 to 9 and then gives 2 and 3 again, so ten attempts use
    // eight different codes. Only the last answer is kept, because the tenth attempt must be the
    // one that is locked out.
    for (int i = 0; i < 10; ++i) {
        answer = client.post("/auth/register-device", register_body({{"raw", "AAAA-AAA" + std::to_string(i % 8 + 2)}}));
    }
    EXPECT_EQ(answer.status, 429u);
    EXPECT_GT(answer.json.value("retry_after", 0), 0);
    // Even a real code waits until the lockout ends.
    EXPECT_EQ(client.post("/auth/register-device", register_body({{"raw", server.pairing_code()}})).status, 429u);
}

TEST(Pairing, AddressesAreCountedByTheirNetworkToo) {
    // IPv4 addresses are grouped by their first three numbers, a /24, and IPv6 by the first four
    // groups, a /64, each padded to four digits: "2001:db8:aa:bb::9" gives
    // "v6:2001:0db8:00aa:00bb". An IPv4 address inside an IPv6 one must land in its IPv4 group, or
    // one network would have two counts. Text that is no address stands for itself.
    const struct {
        const char *address;
        const char *network;
    } cases[] = {
        {"127.0.5.9", "v4:127.0.5"},
        {"127.0.5.200", "v4:127.0.5"},
        {"::ffff:127.0.5.7", "v4:127.0.5"},  // IPv4 on a dual-stack socket
        {"2001:db8:aa:bb:1:2:3:4", "v6:2001:0db8:00aa:00bb"},
        {"2001:db8:aa:bb::9", "v6:2001:0db8:00aa:00bb"},
        {"2001:db8:aa:bc::9", "v6:2001:0db8:00aa:00bc"},
        {"not an address", "not an address"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(address_network(c.address), c.network) << c.address;
    }

    // Nine bad codes from each of several neighbours stay under the limit of
    // one address, but not under their network's.
    RunningServer server;
    // The handler is called directly with a made-up request, because a real client cannot choose
    // the address that the server sees.
    const auto pair_from = [&server](const std::string &address, const std::string &code) {
        return server.call([&](Server &s) {
            Request request;
            request.method = "POST";
            request.path = "/auth/register-device";
            request.remote_host = address;
            request.json = register_body({{"raw", code}});
            return register_device(s.services(), request).status;
        });
    };
    guint last = 0;
    // At most 4 times 9, or 36 attempts, stopping at the first 429. A single address is locked at
    // its tenth bad code, as the test above shows, so nine from each leave only the network's
    // count to cause the lockout.
    for (int neighbour = 1; neighbour <= 4 && last != 429u; ++neighbour) {
        for (int i = 0; i < 9 && last != 429u; ++i) {
            last = pair_from("127.0.5." + std::to_string(neighbour), "AAAA-AAA" + std::to_string(i % 8 + 2));
        }
    }
    EXPECT_EQ(last, 429u) << "the /24 is locked out";
    EXPECT_EQ(pair_from("127.0.5.77", server.pairing_code()), 429u) << "a fresh neighbour waits too";
    EXPECT_EQ(pair_from("127.0.6.1", server.pairing_code()), 200u) << "another network is not affected";
}

TEST(Activation, AKnownKeyGetsTheBusinessRecords) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    const HttpResponse answer = client.post("/auth/device-activation", {{"terminal_token", key}});
    ASSERT_EQ(answer.status, 200u);
    const Json &body = answer.json;
    EXPECT_EQ(body["success"], true);
    EXPECT_EQ(body["status"], "active");
    EXPECT_EQ(body["branches"].size(), 2u);
    EXPECT_EQ(body["stores"].size(), 3u);
    // The numbers of branches, stores and staff are those of the demo shop, so a change to the
    // demo data has to be made here too.
    ASSERT_EQ(body["staffs"].size(), 4u);
    for (const Json &staff : body["staffs"]) {
        for (const char *field : {"id", "name", "role", "email", "client_id"}) {
            EXPECT_TRUE(staff.contains(field)) << field;
        }
        EXPECT_FALSE(staff.contains("pin_hash"));
    }
    // Store details go out where the shop set them; the demo has a store without any.
    for (const Json &store : body["stores"]) {
        EXPECT_TRUE(store.contains("name") && store.contains("branch_id"));
    }
    EXPECT_EQ(body["stores"][0]["phone"], "+234 801 234 5678");
    EXPECT_EQ(body["stores"][1]["tax_rate"], 0.075);
    // A detail that the shop has not set is left out of the record, not sent as null or as empty
    // text.
    EXPECT_FALSE(body["stores"][2].contains("address") || body["stores"][2].contains("phone"));
    EXPECT_TRUE(body["client"].is_object());
    EXPECT_EQ(body["terminal_name"], "Terminal 1");
    // The terminal's number, the first part of its receipt numbers.
    EXPECT_TRUE(body["terminal_id"].is_number_integer() && body["terminal_id"].get<std::int64_t>() > 0);
}

TEST(Activation, AnUnknownEmptyOrRevokedKeyIsSentBackToPairing) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    // The key was good until this call, so the first body below tests a terminal that was once
    // paired.
    ASSERT_EQ(client.send("POST", "/_test/revoke-terminals", "{}").status, 200u);

    // A revoked key, an unknown one, an empty one and none at all must get the same answer, so the
    // terminal has a single case to handle: pair again.
    for (const Json &body : {Json{{"terminal_token", key}}, Json{{"terminal_token", "no-such-key"}},
                             Json{{"terminal_token", ""}}, Json::object()}) {
        const HttpResponse answer = client.post("/auth/device-activation", body);
        // 200, so that the terminal reads the body's status.
        EXPECT_EQ(answer.status, 200u) << body.dump();
        EXPECT_EQ(answer.json["success"], false);
        EXPECT_EQ(answer.json["status"], "pairing");
    }
}

}  // namespace
}  // namespace tarvik::backoffice::testing
