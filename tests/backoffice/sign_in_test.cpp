// PIN sign-in, the bearer token's life (verify, sign-out, revocation) and the
// device list.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Builds a complete login, which the refusal tests then spoil. The PIN travels in the `password`
// field, so that is also the key under which PIN errors are reported.
Json login_body(const std::string &key, const std::string &email, const std::string &pin) {
    return {{"email", email},
            {"password", pin},
            {"terminal_token", key},
            {"abilities", {"pos:access", "pos:transactions", "pos:offline-sync"}}};
}

TEST(SignIn, TheRightPinGivesUserTokenAndAbilities) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    // The address is typed in capitals on purpose: it must still find the account, and the answer
    // gives it in lower case.
    const HttpResponse answer = client.post("/auth/login", login_body(key, "AMARA@example.com", "1234"));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json &data = answer.json["data"];
    EXPECT_EQ(answer.json["success"], true);
    EXPECT_EQ(data["user"]["email"], "amara@example.com");
    EXPECT_EQ(data["user"]["name"], "Amara Okafor");
    EXPECT_EQ(data["token"].get<std::string>().size(), 43u);
    EXPECT_EQ(data["abilities"], Json({"pos:access", "pos:transactions", "pos:offline-sync"}));

    // A cashier asking for everything gets only what a cashier may have.
    Json greedy = login_body(key, "tunde@example.com", "2580");
    // The wildcard is neither expanded nor a reason to refuse the login. It is dropped, and the
    // one ability that may be granted remains.
    greedy["abilities"] = {"*", "pos:access"};
    EXPECT_EQ(client.post("/auth/login", greedy).json["data"]["abilities"], Json({"pos:access"}));
}

TEST(SignIn, RefusalsCarryTheRightStatusAndAMessage) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    // Rows with a null `error_field` are checked for status and message alone, as an unpaired
    // terminal is not a mistake in a field.
    struct Case {
        const char *what;
        Json body;
        guint status;
        const char *error_field;  // expected in `errors` for 422
    };
    // The row with bad abilities calls a lambda on the spot, because a login has to be built first
    // and altered afterwards, all within one initialiser.
    const std::vector<Case> cases{
        {"no e-mail", {{"password", "1234"}, {"terminal_token", key}}, 422, "email"},
        {"no PIN", {{"email", "amara@example.com"}, {"terminal_token", key}}, 422, "password"},
        {"PIN of 3 digits", login_body(key, "amara@example.com", "123"), 422, "password"},
        {"no terminal key", {{"email", "amara@example.com"}, {"password", "1234"}}, 422, "terminal_token"},
        {"abilities not a list",
         [&] {
             Json b = login_body(key, "amara@example.com", "1234");
             b["abilities"] = "x";
             return b;
         }(),
         422, "abilities"},
        // 422 on the PIN field: 401 would tell the terminal its session token was rejected.
        {"wrong PIN", login_body(key, "amara@example.com", "9999"), 422, "password"},
        {"unknown e-mail", login_body(key, "nobody@example.com", "1234"), 422, "password"},
        {"unpaired terminal", login_body("not-a-key", "amara@example.com", "1234"), 403, nullptr},
    };
    for (const Case &c : cases) {
        const HttpResponse answer = client.post("/auth/login", c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_FALSE(answer.json.value("message", "").empty()) << c.what;
        if (c.error_field != nullptr) {
            EXPECT_TRUE(answer.json["errors"].contains(c.error_field)) << c.what << ": " << answer.body;
        }
    }
    // A wrong PIN and an unknown e-mail read the same, so e-mails cannot be probed.
    const HttpResponse wrong = client.post("/auth/login", login_body(key, "amara@example.com", "9999"));
    EXPECT_EQ(wrong.json["errors"]["password"], Json({"Incorrect PIN."}));
    // Compares the whole body, so any extra field or other wording for an unknown address fails
    // the test.
    EXPECT_EQ(wrong.body, client.post("/auth/login", login_body(key, "nobody@example.com", "9999")).body);
}

TEST(SignIn, FiveWrongPinsLockThatStaffMemberOut) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    // Four failures are still answered as wrong PINs. The fifth does not get a 422 first: its own
    // answer already reports the lockout.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(client.post("/auth/login", login_body(key, "tunde@example.com", "0000")).status, 422u);
    }
    const HttpResponse locked = client.post("/auth/login", login_body(key, "tunde@example.com", "0000"));
    EXPECT_EQ(locked.status, 429u);
    EXPECT_GT(locked.json.value("retry_after", 0), 0);
    // The header and the body must name the same wait, so a client may read either.
    EXPECT_EQ(locked.header("retry-after"), std::to_string(locked.json.value("retry_after", 0)));
    EXPECT_NE(locked.json.value("message", "").find("Try again"), std::string::npos);

    // The right PIN waits too; other staff members are not affected.
    EXPECT_EQ(client.post("/auth/login", login_body(key, "tunde@example.com", "2580")).status, 429u);
    // Uses the same terminal as the failures, which shows that the lock is on the staff member and
    // that five failures do not yet lock the terminal.
    EXPECT_EQ(client.post("/auth/login", login_body(key, "ngozi@example.com", "1357")).status, 200u);
}

// The lockout is kept in the database and counted per staff member: a
// restart does not clear it, and moving to another terminal does not go
// round it.
TEST(SignIn, LockoutsOutliveARestartAndHoldAtEveryTerminal) {
    TempDir dir;
    // One configuration serves both servers, so the second opens the database file the first one
    // wrote.
    ServerConfig config = RunningServer::test_config();
    config.db_path = test_database(dir, "shop.db");
    std::string first_key;
    std::string second_key;
    {
        // The block ends the first server before the second starts. What carries over can then
        // come from the file alone and not from memory.
        RunningServer server(config);
        HttpClient client(server.base_url());
        first_key = pair_terminal(server, client);
        second_key = pair_terminal(server, client);
        // The answers are not looked at here; the 429 for the right PIN after the loop proves that
        // the lock is in place.
        for (int i = 0; i < 5; ++i) {
            client.post("/auth/login", login_body(first_key, "tunde@example.com", "0000"));
        }
        ASSERT_EQ(client.post("/auth/login", login_body(first_key, "tunde@example.com", "2580")).status, 429u);
    }
    RunningServer restarted(config);
    HttpClient client(restarted.base_url());
    // Sent with the right PIN, so the refusal cannot stem from new failures counted after the
    // restart.
    EXPECT_EQ(client.post("/auth/login", login_body(first_key, "tunde@example.com", "2580")).status, 429u)
        << "a restart keeps the lockout";
    EXPECT_EQ(client.post("/auth/login", login_body(second_key, "tunde@example.com", "2580")).status, 429u)
        << "another terminal is locked too";
}

// A clock the test moves; it starts at the real time, which the harness's
// pairing codes are issued by.
std::atomic<std::int64_t> fake_now{0};
// A plain function without captures, so it can be installed as the server's clock. The value lives
// outside it, where a test can move time while the server is running.
std::int64_t fake_clock() { return fake_now.load(); }
// Sets the time before installing the clock, so the server does not see the initial 0. The value
// is shared by the whole program, and each test that calls this starts it afresh. It must be
// called once the server exists, as it replaces a clock inside it.
void use_fake_clock(RunningServer &server) {
    fake_now = wall_clock();
    server.call([](Server &s) { return s.services().clock = fake_clock; });
}

// Wrong PINs count per staff member whichever terminal they are typed at,
// and nobody else's sign-in clears them.
TEST(SignIn, WrongPinsAddUpAcrossTerminalsAndAnotherMembersSignInClearsNothing) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string front = pair_terminal(server, client);
    const std::string back = pair_terminal(server, client);
    // Two failures at each terminal, four in all, with a colleague's successful sign-in after
    // each. The next failure is the fifth for the member but the third at that terminal, so a 429
    // there shows that the count follows the member.
    for (const std::string &key : {front, back, front, back}) {
        ASSERT_EQ(client.post("/auth/login", login_body(key, "tunde@example.com", "0000")).status, 422u);
        ASSERT_EQ(client.post("/auth/login", login_body(key, "ngozi@example.com", "1357")).status, 200u);
    }
    EXPECT_EQ(client.post("/auth/login", login_body(back, "tunde@example.com", "0000")).status, 429u);
    EXPECT_EQ(client.post("/auth/login", login_body(front, "tunde@example.com", "2580")).status, 429u);
}

// The answers do not tell which e-mails belong to staff: an unknown one is
// counted and locked out exactly as a known one with a wrong PIN.
TEST(SignIn, AnUnknownEmailIsAnsweredAsAKnownOneLockoutIncluded) {
    RunningServer server;
    // With a clock that stands still, both answers compute the same wait. On the real clock a
    // second could pass between the two requests and make `retry_after` differ.
    use_fake_clock(server);
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    for (int attempt = 1; attempt <= 7; ++attempt) {
        const HttpResponse known = client.post("/auth/login", login_body(key, "tunde@example.com", "0000"));
        const HttpResponse unknown = client.post("/auth/login", login_body(key, "nobody@example.com", "0000"));
        // Attempts 1 to 4 give 422 and attempts 5 to 7 give 429. Going past the fifth checks that
        // the two accounts also match while they are locked.
        EXPECT_EQ(known.status, attempt < 5 ? 422u : 429u) << "attempt " << attempt;
        EXPECT_EQ(unknown.status, known.status) << "attempt " << attempt;
        EXPECT_EQ(unknown.json, known.json) << "attempt " << attempt;
        EXPECT_EQ(unknown.header("retry-after"), known.header("retry-after")) << "attempt " << attempt;
    }
}

// Lockouts count within a day: the third holds the member, whatever the
// clock does next, until a manager runs `staff unlock`.
TEST(SignIn, TheThirdLockoutInADayHoldsTheMemberUntilStaffUnlock) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    // The database is a file here because the unlock command has to open it from outside the
    // server.
    config.db_path = test_database(dir, "shop.db");
    RunningServer server(config);
    use_fake_clock(server);
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    // The unlock command takes a staff id, not an address, so the id is read from the store first.
    const auto tunde = server.call([](Server &s) { return s.store().staff_by_email("tunde@example.com")->id; });
    // Causes one lockout and returns the fifth answer, the one that reports it. The clock then
    // moves on 1200 seconds, so the next round begins with the lock expired and its five failures
    // make a new lockout.
    const auto lock_out = [&] {
        HttpResponse answer;
        for (int i = 0; i < 5; ++i) {
            answer = client.post("/auth/login", login_body(key, "tunde@example.com", "0000"));
        }
        fake_now += 20 * 60;  // past the longest lockout
        return answer;
    };

    // Two lockouts, then a day passes: the count starts again.
    EXPECT_EQ(lock_out().json.value("locked", false), false);
    EXPECT_EQ(lock_out().json.value("locked", false), false);
    // The first two lockouts are now more than a day old. If they still counted, the next one
    // would be the third and would hold the member.
    fake_now += FailureLimiter::kDaySeconds;
    EXPECT_EQ(lock_out().json.value("locked", false), false);
    EXPECT_EQ(lock_out().json.value("locked", false), false);
    // This sign-in does not clear the day's lockouts: the round that follows is counted as the
    // third and holds the member.
    EXPECT_EQ(client.post("/auth/login", login_body(key, "tunde@example.com", "2580")).status, 200u)
        << "two lockouts today: the right PIN still works once each has passed";

    const HttpResponse held = lock_out();
    EXPECT_EQ(held.status, 429u);
    EXPECT_EQ(held.json.value("locked", false), true);
    EXPECT_NE(held.json.value("message", "").find("Ask a manager"), std::string::npos) << held.body;
    // Three days go by, enough for a timed lock or a day's count to run out, so a refusal after
    // this comes from the hold itself.
    fake_now += 3 * FailureLimiter::kDaySeconds;
    const HttpResponse still = client.post("/auth/login", login_body(key, "tunde@example.com", "2580"));
    EXPECT_EQ(still.status, 429u) << "held, even with the right PIN days later";
    EXPECT_EQ(still.json.value("locked", false), true);

    // Run against the database of the live server. The sign-in that follows succeeds without a
    // restart, so the server must notice a change made by another command.
    const AdminRun unlock = admin({"staff", "unlock", std::to_string(tunde), "--db", config.db_path});
    ASSERT_EQ(unlock.status, 0) << unlock.err;
    EXPECT_EQ(client.post("/auth/login", login_body(key, "tunde@example.com", "2580")).status, 200u);
    EXPECT_NE(admin({"staff", "unlock", "999", "--db", config.db_path}).status, 0);
}

// Guessing across many e-mails from one terminal locks that terminal.
TEST(SignIn, ATerminalGuessingManyAccountsIsLockedOut) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string guesser = pair_terminal(server, client);
    const std::string counter = pair_terminal(server, client);
    guint last = 0;
    // Each address fails once, far from the five that lock a member, so what adds up is the
    // terminal's own count. The answer to the twentieth guess is the one that has to be a lockout.
    for (int i = 0; i < 20; ++i) {
        last = client.post("/auth/login", login_body(guesser, "guess" + std::to_string(i) + "@example.com", "0000"))
                   .status;
    }
    EXPECT_EQ(last, 429u);
    // The same right PIN is refused at the guessing terminal and accepted at the other, so the
    // lock lies on the terminal and not on the staff member.
    EXPECT_EQ(client.post("/auth/login", login_body(guesser, "ngozi@example.com", "1357")).status, 429u);
    EXPECT_EQ(client.post("/auth/login", login_body(counter, "ngozi@example.com", "1357")).status, 200u);
}

TEST(SignIn, ParallelGuessesCannotOutrunTheLockout) {
    RunningServer server;
    HttpClient setup(server.base_url());
    const std::string key = pair_terminal(server, setup);
    constexpr int kGuesses = 16;
    // Sized in advance so that each thread writes to its own element. No lock is needed, and the
    // vector does not move while threads write to it.
    std::vector<guint> statuses(kGuesses);
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuesses; ++i) {
        // `i` is copied because the loop changes it while the threads run; the rest is captured by
        // reference and outlives them, as they are joined below. Each thread has its own client,
        // so the requests can overlap.
        guessers.emplace_back([&, i] {
            HttpClient client(server.base_url());
            const std::string pin = std::to_string(1000 + i);  // never 1357
            statuses[static_cast<size_t>(i)] =
                client.post("/auth/login", login_body(key, "ngozi@example.com", pin)).status;
        });
    }
    for (std::thread &guesser : guessers) {
        guesser.join();
    }
    // Which guesses get through depends on timing, so the test counts answers and does not look at
    // single ones. A server that checked the count before the PIN and raised it afterwards could
    // let more than four through.
    const auto checked = std::count(statuses.begin(), statuses.end(), 422u);
    EXPECT_LE(checked, 4) << "at most four wrong PINs are checked before the lockout";
    // Both kinds must add up to 16, for example 4 + 12. Any other status, such as a server error
    // under load, breaks the sum.
    EXPECT_EQ(checked + std::count(statuses.begin(), statuses.end(), 429u), kGuesses);
}

TEST(SignIn, TokensAndTerminalKeysAreNotStoredInTheClear) {
    g_autofree char *dir = g_dir_make_tmp("backoffice-XXXXXX", nullptr);
    const std::string db = std::string(dir) + "/store.db";
    std::string key;
    std::string token;
    {
        // The server is shut down at the end of this block, so the files are read after its last
        // write.
        ServerConfig config = RunningServer::test_config();
        config.db_path = db;
        RunningServer server(config);
        HttpClient client(server.base_url());
        key = pair_terminal(server, client);
        token = sign_in(client, key);
        ASSERT_EQ(client.get("/auth/verify", token).status, 200u);
    }
    std::string bytes;
    // SQLite may keep recent writes in the `-wal` file, so both are searched. If that file is gone
    // after the shutdown, the stream fails to open and adds nothing.
    for (const char *suffix : {"", "-wal"}) {
        std::ifstream file(db + suffix, std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 0u);
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find(key), std::string::npos);
    // The counter-check: finding a PIN hash proves that the bytes read do contain stored
    // credentials, so the two searches above did not come up empty for lack of data.
    EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
    // Every file SQLite may have left has to go first, as g_rmdir() removes an empty directory
    // only. Removing a file that is not there does no harm.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        g_remove((db + suffix).c_str());
    }
    g_rmdir(dir);
}

TEST(Session, VerifyHoldsUntilSignOut) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string key = pair_terminal(server, client);
    const std::string token = sign_in(client, key);

    // Shows that the token works before sign-out, so that the later 401 answers can be put down to
    // the sign-out.
    const HttpResponse ok = client.get("/auth/verify", token);
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.json["status"], "authenticated");
    EXPECT_EQ(client.get("/me", token).json["data"]["email"], "amara@example.com");

    // No token and an unknown token are refused alike, with a message for the terminal to show.
    for (const std::string &bad : {std::string(), std::string("forged-token")}) {
        const HttpResponse refused = client.get("/auth/verify", bad);
        EXPECT_EQ(refused.status, 401u);
        EXPECT_FALSE(refused.json.value("message", "").empty());
    }

    EXPECT_EQ(client.post_text("/logout", "", token).status, 200u);
    // Tries several routes because the token must be dead everywhere, not just where it is
    // verified.
    for (const char *route : {"/auth/verify", "/me", "/devices", "/staffs/all"}) {
        EXPECT_EQ(client.get(route, token).status, 401u) << route;
    }
    EXPECT_EQ(client.post("/new-sale", sale_body("after-logout"), token).status, 401u);
}

TEST(Session, LogoutAllEndsEverySessionOfThatStaffMemberOnly) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string first_terminal = pair_terminal(server, client);
    const std::string second_terminal = pair_terminal(server, client);
    const std::string here = sign_in(client, first_terminal);
    const std::string there = sign_in(client, second_terminal);
    // Signed in at the same terminal as `here`, so the check at the end shows that sessions are
    // ended by staff member and not by terminal.
    const std::string colleague = sign_in(client, first_terminal, "ngozi@example.com", "1357");

    EXPECT_EQ(client.post_text("/logout-all", "", here).status, 200u);
    EXPECT_EQ(client.get("/auth/verify", here).status, 401u);
    EXPECT_EQ(client.get("/auth/verify", there).status, 401u);
    EXPECT_EQ(client.get("/auth/verify", colleague).status, 200u);
}

TEST(Devices, ListsTheStaffMembersTerminalsAndRevokesOne) {
    RunningServer server;
    HttpClient client(server.base_url());
    // Both tokens belong to the same default staff member, each on a newly paired terminal. The
    // colleague has a third terminal, which must not turn up in this member's list of two.
    const std::string here = sign_in(client, pair_terminal(server, client));
    const std::string there = sign_in(client, pair_terminal(server, client));
    const std::string colleague = sign_in(client, pair_terminal(server, client), "kemi@example.com", "8642");

    const HttpResponse list = client.get("/devices", here);
    ASSERT_EQ(list.status, 200u);
    ASSERT_EQ(list.json["data"].size(), 2u) << list.body;
    Json other;
    for (const Json &device : list.json["data"]) {
        for (const char *field : {"id", "token_id", "device_name", "is_current", "ip_address", "last_active"}) {
            EXPECT_TRUE(device.contains(field)) << field;
        }
        // Picks the entry that is not the caller's own, so that revoking it leaves `here` signed
        // in for the requests that follow.
        if (!device["is_current"].get<bool>()) {
            other = device;
        }
    }
    ASSERT_TRUE(other.is_object()) << "exactly one entry is this terminal";

    const std::string other_id = std::to_string(other["id"].get<std::int64_t>());
    const HttpResponse revoked =
        client.send("DELETE", "/api/v1/devices/" + other_id, std::nullopt, {{"Authorization", "Bearer " + here}});
    EXPECT_EQ(revoked.status, 200u);
    EXPECT_EQ(revoked.json["success"], true);
    // Removing the device ends the session on it at once, while the session that asked for it goes
    // on.
    EXPECT_EQ(client.get("/auth/verify", there).status, 401u);
    EXPECT_EQ(client.get("/auth/verify", here).status, 200u);

    // Gone already, not a number, or someone else's: not found, with a message.
    const std::string colleague_id =
        std::to_string(client.get("/devices", colleague).json["data"][0]["id"].get<std::int64_t>());
    // All three get the same 404, so the answer does not tell whether an id exists under another
    // staff member.
    for (const std::string &id : {other_id, std::string("abc"), colleague_id}) {
        const HttpResponse refused =
            client.send("DELETE", "/api/v1/devices/" + id, std::nullopt, {{"Authorization", "Bearer " + here}});
        EXPECT_EQ(refused.status, 404u) << id;
        EXPECT_EQ(refused.json["success"], false);
        EXPECT_FALSE(refused.json.value("message", "").empty());
    }
    // The refused request must also have had no effect: the colleague's session is still valid.
    EXPECT_EQ(client.get("/auth/verify", colleague).status, 200u);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
