// The owner page's accounts and sign-in: the session cookie, its CSRF token,
// wrong passwords and lockout, idle expiry, roles, and the wall between the
// page's API and the terminals'.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "harness.hpp"
#include "owner_accounts.hpp"
#include "sale_time.hpp"
#include "security.hpp"

namespace tarvik::backoffice::testing {
namespace {

// A clock the test moves, starting at the real time.
std::atomic<std::int64_t> fake_now{0};
// Server::services takes the clock as a plain function, which can hold no state of its own, so the
// time lives in fake_now. It is atomic, so a test may add to it while the server reads it.
std::int64_t fake_clock() { return fake_now.load(); }
// Call this before any sign-in, so that sessions and lockouts are stamped by the same clock that
// later judges them. The time is set before the clock is swapped in, or the server could read the
// initial 0, or the hours an earlier test had added, since fake_now is shared by the whole file.
void use_fake_clock(RunningServer &server) {
    fake_now = wall_clock();
    server.call([](Server &s) { return s.services().clock = fake_clock; });
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The cookie of a sign-in answer, as the browser sends it back.
OwnerSession session_of(const HttpResponse &answer) {
    // Only the part before the first semicolon goes back to a server: "tarvik_admin=abc; HttpOnly"
    // gives "tarvik_admin=abc". With no semicolon, find returns npos and the whole header is kept,
    // so a refused sign-in with no cookie gives an empty one.
    const std::string cookie = answer.header("set-cookie");
    // The user id stays 0, so a test that needs the id in a route must get it elsewhere. value()
    // throws on JSON that is not an object, hence the check before the CSRF token is read.
    return {0, cookie.substr(0, cookie.find(';')), answer.json.is_object() ? answer.json.value("csrf", "") : ""};
}

// A shop database made by the commands, as a shop sets one up.
struct CommandShop {
    // dir must come before db: members are initialized in the order they are declared, and the
    // path of db is made from dir.
    TempDir dir;
    std::string db = test_database(dir, "shop.db");
    // An EXPECT and not an ASSERT, because a fatal assertion returns from its function and so
    // cannot be used in a constructor. A failed init is reported, and the test goes on.
    CommandShop() { EXPECT_EQ(admin({"init", "--db", db, "--business", "Corner Shop"}).status, 0); }
    // The server opens the same database file that the commands write to. It runs as long as the
    // returned pointer lives, so declare the shop first: locals are destroyed in reverse order,
    // and the server is then gone before its directory.
    std::unique_ptr<RunningServer> serve() const {
        ServerConfig config = RunningServer::test_config();
        config.db_path = db;
        return std::make_unique<RunningServer>(config, false);
    }
};

// The commands and the server meet only in the database file. The server is started once and never
// restarted, so each check after a command shows that a running server takes up the change on its
// next request.
TEST(UsersCommand, AddListChangeThePasswordAndDisableWhileTheServerRuns) {
    CommandShop shop;
    const AdminRun added =
        admin({"users", "add", "--db", shop.db, "--email", "Olu@Shop.test", "--name", "Olu Owner"}, "first secret 1\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "1\n");
    EXPECT_EQ(admin({"users", "add", "--db", shop.db, "--email", "mo@shop.test", "--name", "Mo", "--role", "manager"},
                    "manager secret\n")
                  .out,
              "2\n");
    const AdminRun listed = admin({"users", "list", "--db", shop.db});
    EXPECT_TRUE(contains(listed.out, "Olu@Shop.test") && contains(listed.out, "manager")) << listed.out;
    // "first secret" is enough of the password to catch it in any output. An encoded Argon2 hash
    // carries the word "argon", so the second search catches a list that prints the hash.
    EXPECT_FALSE(contains(added.out + added.err + listed.out, "first secret") || contains(listed.out, "argon"));
    const Json records = Json::parse(admin({"users", "list", "--db", shop.db, "--format", "json"}).out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["email"], "Olu@Shop.test");
    EXPECT_EQ(records[0]["role"], "owner");
    EXPECT_EQ(records[1]["role"], "manager");
    EXPECT_EQ(records[0]["disabled"], false);

    const auto server = shop.serve();
    HttpClient client(server->base_url());
    // The clock is read before the first request and again after the second, so both answers must
    // carry a time between the two. Microseconds are cut to whole seconds here and in the
    // comparisons alike, so no tolerance is needed.
    const std::int64_t before = g_get_real_time() / G_USEC_PER_SEC;
    const HttpResponse signed_in = owner_sign_in_answer(client, "olu@shop.test", "first secret 1");
    const OwnerSession first = session_of(signed_in);
    const HttpResponse checked = admin_request(client, "GET", "/session", first);
    ASSERT_EQ(checked.status, 200u);
    const std::int64_t after = g_get_real_time() / G_USEC_PER_SEC;
    // The server's own day and time, which the page counts its days by.
    for (const Json &answer : {signed_in.json, checked.json}) {
        const std::string now = answer.value("now", "");
        const auto seconds = parse_offset_time(now);
        ASSERT_TRUE(seconds.has_value()) << answer.dump();
        EXPECT_GE(*seconds / G_USEC_PER_SEC, before);
        EXPECT_LE(*seconds / G_USEC_PER_SEC, after);
        // Writing the parsed instant out again in the local zone must give the very same text. The
        // range checks above would also pass for the right instant written with another offset.
        EXPECT_EQ(now, local_iso_time(*seconds / G_USEC_PER_SEC)) << "in the server's local zone";
        EXPECT_EQ(answer.value("today", ""), local_date(*seconds / G_USEC_PER_SEC));
        // The first ten characters of an ISO time are its date, YYYY-MM-DD. The two fields must
        // agree within one answer, even when the requests run around midnight.
        EXPECT_EQ(answer.value("today", ""), now.substr(0, 10));
    }
    // A new password ends the sessions and lifts a lockout.
    for (int attempt = 0; attempt < 5; ++attempt) {
        owner_sign_in_answer(client, "olu@shop.test", "a wrong guess");
    }
    // The right password is refused here, which proves that the lockout is in force. Without this
    // check, the sign-in after the password change would not show that the change lifted anything.
    ASSERT_EQ(owner_sign_in_answer(client, "olu@shop.test", "first secret 1").status, 429u);
    const AdminRun changed = admin({"users", "password", "1", "--db", shop.db}, "second secret 2\n");
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_FALSE(contains(changed.out + changed.err, "second secret"));
    EXPECT_EQ(admin_request(client, "GET", "/session", first).status, 401u);
    // 401 and not 429: the lockout is gone, and the old password now counts as a plain wrong one.
    // This single failure is far from the five that lock, so the next sign-in can succeed.
    EXPECT_EQ(owner_sign_in_answer(client, "olu@shop.test", "first secret 1").status, 401u);
    const OwnerSession second = session_of(owner_sign_in_answer(client, "olu@shop.test", "second secret 2"));
    ASSERT_EQ(admin_request(client, "GET", "/session", second).status, 200u);

    // The last owner stays, so that someone can manage the accounts.
    const AdminRun last = admin({"users", "disable", "1", "--db", shop.db});
    EXPECT_EQ(last.status, 1);
    EXPECT_TRUE(contains(last.err, "ID: this is the last active owner")) << last.err;
    EXPECT_EQ(admin_request(client, "GET", "/session", second).status, 200u);
    // No role is given, and the first account showed that this makes an owner. With a second
    // active owner, the same disable command that was just refused now goes through.
    ASSERT_EQ(admin({"users", "add", "--db", shop.db, "--email", "ife@shop.test", "--name", "Ife"}, "third secret 3\n")
                  .status,
              0);
    ASSERT_EQ(admin({"users", "disable", "1", "--db", shop.db}).status, 0);
    // Disabling works on both ways in: the session that was open ends at once, and the right
    // password opens no new one.
    EXPECT_EQ(admin_request(client, "GET", "/session", second).status, 401u);
    EXPECT_EQ(owner_sign_in_answer(client, "olu@shop.test", "second secret 2").status, 401u);
    EXPECT_TRUE(contains(admin({"users", "list", "--db", shop.db}).out, "disabled"));
}

// Each row breaks one rule, and the command must exit with 1 and name the faulty field or the
// reason. The account added first serves as the twin for the duplicate row, as the target of the
// refused password change, and as the one record that must remain.
TEST(UsersCommand, BadInputIsRefusedNamingTheFieldAndNothingIsAdded) {
    CommandShop shop;
    ASSERT_EQ(admin({"users", "add", "--db", shop.db, "--email", "olu@shop.test", "--name", "Olu"}, "first secret 1\n")
                  .status,
              0);
    // args leaves out --db, which the loop appends. input is the password line on standard input,
    // and says must turn up in the error text. "nine char" and "too short" have nine characters,
    // one below the minimum, while "long enough 1" has thirteen, so the rows that use it can fail
    // only for their other fault. The upper-case address is a duplicate because case does not
    // count.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string says;
    } refused[] = {
        {{"users", "add", "--email", "new@shop.test", "--name", "New"}, "nine char\n", "at least 10 characters"},
        {{"users", "add", "--email", "new@shop.test", "--name", "New"}, "\n", "at least 10 characters"},
        {{"users", "add", "--email", "OLU@SHOP.TEST", "--name", "Twin"}, "long enough 1\n", "--email: an account"},
        {{"users", "add", "--email", "not-an-address", "--name", "New"}, "long enough 1\n", "--email"},
        {{"users", "add", "--email", "new@shop.test", "--name", "New", "--role", "admin"}, "long enough 1\n", "--role"},
        {{"users", "add", "--email", "new@shop.test", "--name", " "}, "long enough 1\n", "--name"},
        {{"users", "password", "1"}, "too short\n", "at least 10 characters"},
        {{"users", "password", "9"}, "long enough 1\n", "ID: no active account"},
        {{"users", "disable", "9"}, "", "ID: no active account"},
    };
    for (const auto &row : refused) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--db", shop.db});
        const AdminRun run = admin(args, row.input);
        EXPECT_EQ(run.status, 1) << args[1] << " " << row.input;
        EXPECT_TRUE(contains(run.err, row.says)) << run.err;
        // Two inputs must be left out of the search. For an empty one, size() - 1 would wrap
        // around, and for a lone newline the searched text would be empty, which contains() finds
        // in every string. Otherwise the newline is cut off, so "nine char\n" is looked for as
        // "nine char".
        EXPECT_FALSE(!row.input.empty() && row.input != "\n" &&
                     contains(run.out + run.err, row.input.substr(0, row.input.size() - 1)))
            << "the password is never shown: " << run.err;
    }
    const Json records = Json::parse(admin({"users", "list", "--db", shop.db, "--format", "json"}).out);
    ASSERT_EQ(records.size(), 1u);
    // The old password still works: the refused change changed nothing.
    const auto server = shop.serve();
    HttpClient client(server->base_url());
    EXPECT_EQ(owner_sign_in_answer(client, "olu@shop.test", "first secret 1").status, 200u);
}

// The page's accounts screen does what the commands do, by the same rules.
TEST(UsersApi, AnOwnerAddsListsChangesAndDisablesAccounts) {
    RunningServer server;
    HttpClient client(server.base_url());
    const OwnerSession owner = owner_sign_in(server, client);
    // The mixed case and the blanks are deliberate: the checks below want the e-mail back just as
    // typed, but the name without its outer blanks.
    const Json body{
        {"email", "Mo@Shop.test"}, {"name", " Mo Manager "}, {"role", "manager"}, {"password", "manager secret"}};
    const HttpResponse added = admin_request(client, "POST", "/users", owner, body);
    ASSERT_EQ(added.status, 201u) << added.body;
    const Json user = added.json["user"];
    EXPECT_EQ(user["email"], "Mo@Shop.test");
    EXPECT_EQ(user["name"], "Mo Manager");
    EXPECT_EQ(user["role"], "manager");
    EXPECT_EQ(user["disabled"], false);
    EXPECT_TRUE(user["created_at"].is_string());
    const std::string id = std::to_string(user["id"].get<std::int64_t>());

    // A duplicate e-mail is a conflict with what is stored and gets 409, whatever its case. A
    // missing, too short, unknown or wrongly typed value gets 400. In both cases field names the
    // input at fault, so that the page can point to it.
    const struct {
        Json body;
        guint status;
        const char *field;
    } refused[] = {
        {{{"email", "mo@shop.TEST"}, {"name", "Twin"}, {"password", "long enough 1"}}, 409u, "email"},
        {{{"email", "new@shop.test"}, {"name", "New"}, {"password", "nine char"}}, 400u, "password"},
        {{{"email", "new@shop.test"}, {"name", "New"}}, 400u, "password"},
        {{{"email", "new@shop.test"}, {"name", "New"}, {"role", "root"}, {"password", "long enough 1"}}, 400u, "role"},
        {{{"email", "new"}, {"name", "New"}, {"password", "long enough 1"}}, 400u, "email"},
        {{{"email", "new@shop.test"}, {"name", 7}, {"password", "long enough 1"}}, 400u, "name"},
    };
    for (const auto &row : refused) {
        const HttpResponse answer = admin_request(client, "POST", "/users", owner, row.body);
        EXPECT_EQ(answer.status, row.status) << row.body << answer.body;
        EXPECT_EQ(answer.json.value("field", ""), row.field) << row.body;
    }

    // With two accounts, offset 1 skips the owner and limit 1 takes the manager. total counts all
    // accounts and not just this page, so it stays 2. The item equals the record from the POST, so
    // both routes must describe an account alike.
    const HttpResponse listed = admin_request(client, "GET", "/users?limit=1&offset=1", owner);
    ASSERT_EQ(listed.status, 200u) << listed.body;
    EXPECT_EQ(listed.json["total"], 2);
    EXPECT_EQ(listed.json["offset"], 1);
    EXPECT_EQ(listed.json["limit"], 1);
    ASSERT_EQ(listed.json["items"].size(), 1u);
    EXPECT_EQ(listed.json["items"][0], user);
    // A limit of 1 was accepted above, while 0 and 201 lie just outside the allowed range. Bad
    // paging values are refused and not quietly moved into range.
    for (const char *query : {"?limit=0", "?limit=201", "?offset=-1", "?limit=x"}) {
        EXPECT_EQ(admin_request(client, "GET", std::string("/users") + query, owner).status, 400u) << query;
    }

    // The manager signs in before the changes, so that this open session can show what each one
    // does: the refused password leaves it alive and the accepted one ends it. The second sign-in
    // then does the same for disabling.
    const OwnerSession manager = session_of(owner_sign_in_answer(client, "mo@shop.test", "manager secret"));
    EXPECT_EQ(admin_request(client, "POST", "/users/" + id + "/password", owner, Json{{"password", "short"}}).status,
              400u);
    ASSERT_EQ(admin_request(client, "GET", "/session", manager).status, 200u) << "a refused change ends nothing";
    EXPECT_EQ(
        admin_request(client, "POST", "/users/" + id + "/password", owner, Json{{"password", "new manager pw"}}).status,
        204u);
    EXPECT_EQ(admin_request(client, "GET", "/session", manager).status, 401u);
    const OwnerSession again = session_of(owner_sign_in_answer(client, "mo@shop.test", "new manager pw"));
    ASSERT_EQ(admin_request(client, "GET", "/session", again).status, 200u);
    EXPECT_EQ(admin_request(client, "POST", "/users/" + id + "/disable", owner).status, 204u);
    EXPECT_EQ(admin_request(client, "GET", "/session", again).status, 401u);
    // An account already disabled, an unknown number and a word that is no number all get the same
    // 404. The literals are wrapped in std::string because a braced list in a range-for needs
    // elements of one type.
    for (const std::string &route :
         {"/users/" + id + "/disable", std::string("/users/99/disable"), std::string("/users/x/disable")}) {
        EXPECT_EQ(admin_request(client, "POST", route, owner).status, 404u) << route;
    }
    EXPECT_EQ(admin_request(client, "POST", "/users/99/password", owner, Json{{"password", "long enough 1"}}).status,
              404u);
    // 409 and not 404, as the account exists but may not go. The only other account is a manager
    // and already disabled, so nobody would be left to manage the accounts.
    const HttpResponse last =
        admin_request(client, "POST", "/users/" + std::to_string(owner.user_id) + "/disable", owner);
    EXPECT_EQ(last.status, 409u) << "the last owner stays";
    EXPECT_EQ(admin_request(client, "GET", "/session", owner).status, 200u);
}

TEST(OwnerSignIn, TheRightPasswordOpensASessionThatTheCookieCarries) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::int64_t id = add_owner_account(server, "Owner@Example.com");
    // The e-mail matches without case and around blanks.
    const HttpResponse answer = owner_sign_in_answer(client, "  owner@EXAMPLE.com ", kOwnerPassword);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    // The whole object is compared and not field by field, so an extra key, such as a password
    // hash, would fail the test too. The e-mail comes back as it was stored, not as it was typed
    // at sign-in.
    EXPECT_EQ(
        answer.json["user"],
        (Json{{"id", id}, {"email", "Owner@Example.com"}, {"name", "Owner Owner@Example.com"}, {"role", "owner"}}));
    const std::string csrf = answer.json.value("csrf", "");
    EXPECT_GE(csrf.size(), 40u);
    const std::string cookie = answer.header("set-cookie");
    const std::string token = cookie.substr(0, cookie.find(';')).substr(std::string("tarvik_admin=").size());
    EXPECT_EQ(cookie.rfind("tarvik_admin=", 0), 0u) << cookie;
    // A base64 character carries six bits: 42 of them hold 252 and 43 hold 258, so 43 is the
    // fewest that can carry 256.
    EXPECT_EQ(token.size(), 43u) << "256 random bits";
    // HttpOnly keeps the cookie from scripts, SameSite=Strict keeps it off requests that start on
    // other sites, and the path keeps it off the terminals' routes. Over plain HTTP a Secure
    // cookie would not be sent back, and no sign-in would last.
    EXPECT_EQ(cookie.substr(cookie.find(';')), "; HttpOnly; SameSite=Strict; Path=/admin") << "no Secure without TLS";

    // The CSRF token is left empty on purpose: reading the session needs only the cookie. The
    // answer gives out the same token again, so a page that was reloaded can go on making changes.
    const OwnerSession session{id, "tarvik_admin=" + token, ""};
    const HttpResponse again = admin_request(client, "GET", "/session", session);
    ASSERT_EQ(again.status, 200u) << again.body;
    EXPECT_EQ(again.json["user"], answer.json["user"]);
    EXPECT_EQ(again.json["csrf"], csrf);

    // The token is kept only as its digest.
    const bool stored_in_clear = server.call([&](Server &s) {
        // The bytes of the token itself are looked up in the column that should hold its digest. A
        // match would mean that the cookie's value was stored as it is, and that a copy of the
        // database could be used to sign in.
        auto found = s.store().prepare("SELECT COUNT(*) FROM user_sessions WHERE token_hash = ?");
        found.bind(1, Digest(token.begin(), token.end()));
        return found.step() && found.integer(0) > 0;
    });
    EXPECT_FALSE(stored_in_clear);
}

// The answer must not tell which e-mails have accounts. A wrong password, an unknown e-mail and a
// disabled account with its right password are therefore compared by their whole bodies, not only
// by status.
TEST(OwnerSignIn, AWrongPasswordAndAnUnknownEmailGetTheSameAnswer) {
    RunningServer server;
    HttpClient client(server.base_url());
    add_owner_account(server);
    const HttpResponse wrong = owner_sign_in_answer(client, "owner@example.com", "not-the-password");
    const HttpResponse unknown = owner_sign_in_answer(client, "nobody@example.com", kOwnerPassword);
    // The lambda runs on the spot, since the account has to be added and then disabled before the
    // sign-in. It uses the right password, so that only the disabling can be the reason for the
    // refusal.
    const HttpResponse disabled_account = [&] {
        const std::int64_t id = add_owner_account(server, "gone@example.com");
        server.call([&](Server &s) { return s.store().disable_user(id, wall_clock()); });
        return owner_sign_in_answer(client, "gone@example.com", kOwnerPassword);
    }();
    for (const HttpResponse *answer : {&wrong, &unknown, &disabled_account}) {
        EXPECT_EQ(answer->status, 401u);
        EXPECT_EQ(answer->body, wrong.body);
        EXPECT_FALSE(answer->has_header("set-cookie"));
    }
    EXPECT_EQ(wrong.json.value("message", ""), "Wrong e-mail or password.");
}

TEST(OwnerSignIn, AMissingFieldIsABadRequestNamingIt) {
    RunningServer server;
    HttpClient client(server.base_url());
    // The last password is a number of eleven digits. As text it would be long enough, so it is
    // its type that gets it refused. Naming std::pair once in the first entry sets the type for
    // the others.
    for (const auto &[body, field] : {std::pair{Json{{"password", kOwnerPassword}}, "email"},
                                      {Json{{"email", "owner@example.com"}}, "password"},
                                      {Json{{"email", "owner@example.com"}, {"password", 12345678901}}, "password"}}) {
        // The request is sent by hand because owner_sign_in_answer takes both an e-mail and a
        // password and cannot leave one out.
        const HttpResponse answer =
            client.send("POST", "/admin/api/session", body.dump(), {{"Content-Type", "application/json"}});
        EXPECT_EQ(answer.status, 400u) << body;
        EXPECT_EQ(answer.json.value("field", ""), field) << body;
    }
}

// Five wrong passwords lock the account for a while, the right one included;
// an unknown e-mail is locked the same way, so lockout tells nothing either.
TEST(OwnerSignIn, FiveWrongPasswordsLockTheAccountForAWhile) {
    RunningServer server;
    use_fake_clock(server);
    HttpClient client(server.base_url());
    add_owner_account(server);
    for (const char *email : {"owner@example.com", "nobody@example.com"}) {
        // Four failures get the plain 401, and the fifth, which reaches the limit, is already
        // answered as a lockout. The second e-mail starts again with 401 although the first is
        // locked, so the count belongs to the e-mail and not to the client.
        for (int attempt = 1; attempt <= 4; ++attempt) {
            ASSERT_EQ(owner_sign_in_answer(client, email, "not-the-password").status, 401u) << email << attempt;
        }
        const HttpResponse fifth = owner_sign_in_answer(client, email, "not-the-password");
        EXPECT_EQ(fifth.status, 429u) << email;
        EXPECT_EQ(fifth.header("retry-after"), "60");
        EXPECT_EQ(owner_sign_in_answer(client, email, kOwnerPassword).status, 429u) << email;
    }
    // One second more than the 60 that retry-after named. No new password is needed after a first
    // lockout.
    fake_now += 61;
    EXPECT_EQ(owner_sign_in_answer(client, "owner@example.com", kOwnerPassword).status, 200u);
}

// The third lockout in a day holds the account until a new password is set,
// which lifts it at once.
TEST(OwnerSignIn, TheThirdLockoutInADayHoldsTheAccountUntilANewPassword) {
    RunningServer server;
    use_fake_clock(server);
    HttpClient client(server.base_url());
    const std::int64_t id = add_owner_account(server);
    HttpResponse last;
    // Three rounds of five failures make three lockouts. The clock moves 901 seconds after each,
    // 2703 in all or about 45 minutes, so all three fall well within one day. last keeps the
    // answer to the fifteenth attempt, the one that must say locked.
    for (int lockout = 0; lockout < 3; ++lockout) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            last = owner_sign_in_answer(client, "owner@example.com", "not-the-password");
        }
        ASSERT_EQ(last.status, 429u) << lockout;
        fake_now += 15 * 60 + 1;
    }
    EXPECT_EQ(last.json.value("locked", false), true) << last.body;
    fake_now += 60 * 60;
    EXPECT_EQ(owner_sign_in_answer(client, "owner@example.com", kOwnerPassword).status, 429u) << "still held";
    // change_account_password takes a finished hash, so the password is hashed here first. The
    // time passed with it comes from the fake clock, which by now is more than an hour and a half
    // ahead of the real one.
    const std::string hash = hash_pin("a brand new password");
    server.call([&](Server &s) { return change_account_password(s.store(), id, hash, fake_clock()); });
    // The clock is not moved before this sign-in, so only the new password can have opened the
    // account.
    EXPECT_EQ(owner_sign_in_answer(client, "owner@example.com", "a brand new password").status, 200u);
}

// The count lives in the database: a second back-office process on the same
// database sees the failures of the first.
TEST(OwnerSignIn, WrongPasswordsCountAcrossServersOnOneDatabase) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    config.db_path = test_database(dir, "shop.db");
    RunningServer first(config);
    RunningServer second(config, false);
    HttpClient to_first(first.base_url());
    HttpClient to_second(second.base_url());
    add_owner_account(first);
    // Odd attempts go to the first server and even ones to the second, two each. If each process
    // kept its own count, the fifth attempt would be only the third failure on the second server
    // and would get 401.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_EQ(
            owner_sign_in_answer(attempt % 2 ? to_first : to_second, "owner@example.com", "wrong-password").status,
            401u);
    }
    EXPECT_EQ(owner_sign_in_answer(to_second, "owner@example.com", "wrong-password").status, 429u);
    // This server has seen just two wrong passwords itself, yet it must refuse the right one,
    // because the lockout is shared as well as the count.
    EXPECT_EQ(owner_sign_in_answer(to_first, "owner@example.com", kOwnerPassword).status, 429u);
}

// Time is moved and not waited for. The fake clock goes in before the sign-in, so that the
// session's first use is stamped with it.
TEST(OwnerSession, EightHoursUnusedEndIt) {
    RunningServer server;
    use_fake_clock(server);
    HttpClient client(server.base_url());
    const OwnerSession session = owner_sign_in(server, client);
    // Each use keeps it going: the limit is on idleness, not on age.
    for (int use = 0; use < 3; ++use) {
        // Each step is 28680 seconds, two minutes short of eight hours. Three of them make almost
        // 24 hours, so a limit on the session's age would have ended it at the second use.
        fake_now += 8 * 60 * 60 - 120;
        ASSERT_EQ(admin_request(client, "GET", "/session", session).status, 200u) << use;
    }
    // Counted from the last use in the loop, which itself renewed the session: 28801 seconds, one
    // more than the limit.
    fake_now += 8 * 60 * 60 + 1;
    EXPECT_EQ(admin_request(client, "GET", "/session", session).status, 401u);
}

TEST(OwnerSession, SigningOutEndsItOnTheServer) {
    RunningServer server;
    HttpClient client(server.base_url());
    const OwnerSession session = owner_sign_in(server, client);
    // The second sign-in uses the account that owner_sign_in has already made. It gives the same
    // user a session with its own cookie and token, to show that signing out ends one session and
    // not all of the user's.
    const OwnerSession other = [&] {
        const HttpResponse answer = owner_sign_in_answer(client, "owner@example.com", kOwnerPassword);
        const std::string cookie = answer.header("set-cookie");
        return OwnerSession{session.user_id, cookie.substr(0, cookie.find(';')), answer.json.value("csrf", "")};
    }();
    const HttpResponse out = admin_request(client, "DELETE", "/session", session);
    EXPECT_EQ(out.status, 204u) << out.body;
    // Max-Age=0 makes a browser discard the cookie at once. That alone would not end the session,
    // so the next checks send the old cookie again.
    EXPECT_NE(out.header("set-cookie").find("Max-Age=0"), std::string::npos) << "the browser drops the cookie";
    // A copy of the cookie kept elsewhere opens nothing any more.
    EXPECT_EQ(admin_request(client, "GET", "/session", session).status, 401u);
    EXPECT_EQ(admin_request(client, "GET", "/users", session).status, 401u);
    EXPECT_EQ(admin_request(client, "GET", "/session", other).status, 200u) << "another sign-in goes on";
}

// Every change needs the session's CSRF token: without it, or with another
// session's, nothing happens.
TEST(OwnerSession, AChangeWithoutTheRightCsrfTokenIsRefusedAndChangesNothing) {
    RunningServer server;
    HttpClient client(server.base_url());
    const OwnerSession session = owner_sign_in(server, client);
    const OwnerSession manager = owner_sign_in(server, client, "manager@example.com", "manager");
    // A body that would be accepted with the right token, so that nothing but the token can cause
    // the refusal.
    const Json new_user{{"email", "new@example.com"}, {"name", "New"}, {"password", "long enough pass"}};
    for (const std::string &token : {std::string(), std::string("forged"), manager.csrf}) {
        // The cookie stays valid and only the token changes, so the answer is 403 and not the 401
        // of an unknown session. The manager's token is a real one, which shows that a token
        // counts only together with its own session.
        const OwnerSession forged{session.user_id, session.cookie, token};
        const HttpResponse add = admin_request(client, "POST", "/users", forged, new_user);
        EXPECT_EQ(add.status, 403u) << token << add.body;
        EXPECT_EQ(
            admin_request(client, "POST", "/users/" + std::to_string(manager.user_id) + "/disable", forged).status,
            403u);
        EXPECT_EQ(admin_request(client, "DELETE", "/session", forged).status, 403u);
    }
    // The session's own state is read back to see what the refused requests did. Two accounts are
    // the owner and the manager, and items[1] is the manager, whom the forged requests tried to
    // disable.
    const HttpResponse users = admin_request(client, "GET", "/users", session);
    ASSERT_EQ(users.status, 200u) << users.body;
    EXPECT_EQ(users.json["total"], 2) << "no account was added";
    EXPECT_EQ(users.json["items"][1]["disabled"], false);
    EXPECT_EQ(admin_request(client, "GET", "/session", session).status, 200u) << "still signed in";
}

// The manager's session and CSRF token are both valid, so each 403 here comes from the role. 401
// would mean that nobody is signed in.
TEST(OwnerSession, AManagerMayNotManageTheAccounts) {
    RunningServer server;
    HttpClient client(server.base_url());
    const OwnerSession owner = owner_sign_in(server, client);
    const OwnerSession manager = owner_sign_in(server, client, "manager@example.com", "manager");
    EXPECT_EQ(admin_request(client, "GET", "/session", manager).json["user"]["role"], "manager");
    const std::string owner_id = std::to_string(owner.user_id);
    // The bodies are complete and the passwords long enough, so a missing role check would let the
    // requests through and not be hidden by a 400.
    const struct {
        const char *method;
        std::string route;
        std::optional<Json> body;
    } refused[] = {
        {"GET", "/users", std::nullopt},
        {"POST", "/users", Json{{"email", "x@example.com"}, {"name", "X"}, {"password", "long enough pass"}}},
        {"POST", "/users/" + owner_id + "/password", Json{{"password", "taken over now"}}},
        {"POST", "/users/" + owner_id + "/disable", std::nullopt},
    };
    for (const auto &request : refused) {
        EXPECT_EQ(admin_request(client, request.method, request.route, manager, request.body).status, 403u)
            << request.method << " " << request.route;
    }
    EXPECT_EQ(admin_request(client, "GET", "/session", owner).status, 200u) << "the owner's account is untouched";
    // The old password still opens the account, so "taken over now" was not set.
    EXPECT_EQ(owner_sign_in_answer(client, "owner@example.com", kOwnerPassword).status, 200u);
}

// The owner page's cookie and the terminals' credentials open each other's
// API not at all.
TEST(OwnerSession, TerminalCredentialsAndTheOwnerCookieStayOnTheirOwnSide) {
    RunningServer server;
    HttpClient client(server.base_url());
    const std::string terminal_key = pair_terminal(server, client);
    const std::string token = sign_in(client, terminal_key);
    const OwnerSession owner = owner_sign_in(server, client);
    // Each header is sent alone. The terminal's values are also tried under the right cookie name,
    // so that the refusal must come from looking up the value and not from a missing cookie.
    for (const auto &[name, value] : Headers{{"Authorization", "Bearer " + token},
                                             {"Authorization", "Bearer " + terminal_key},
                                             {"Cookie", "tarvik_admin=" + token},
                                             {"Cookie", "tarvik_admin=" + terminal_key}}) {
        const HttpResponse answer = client.send("GET", "/admin/api/session", std::nullopt, {{name, value}});
        EXPECT_EQ(answer.status, 401u) << name << ": " << value;
    }
    const Headers cookie{{"Cookie", owner.cookie}, {"X-CSRF-Token", owner.csrf}};
    EXPECT_EQ(client.send("GET", "/api/v1/me", std::nullopt, cookie).status, 401u);
    EXPECT_EQ(client.send("GET", "/api/v1/staffs/all", std::nullopt, cookie).status, 401u);
    // The sale is sent with both the cookie and the CSRF token, all that the owner page itself
    // could offer. The count below confirms that the refused sale left no record.
    EXPECT_EQ(client.send("POST", "/api/v1/new-sale", sale_body("owner-cookie-sale").dump(), cookie).status, 401u);
    EXPECT_EQ(server.call([](Server &s) { return s.store().sale_count(); }), 0);
}

// A page on another site cannot drive the API with the owner's browser.
TEST(OwnerSession, ARequestFromAnotherSiteIsRefused) {
    RunningServer server;
    HttpClient client(server.base_url());
    const OwnerSession owner = owner_sign_in(server, client);
    // An origin is scheme, host and port together, so the port that this server listens on belongs
    // in it.
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(admin_request(client, "GET", "/session", owner, std::nullopt, {{"Origin", own}}).status, 200u);
    // Another host, the same host on another port, and "null", which browsers send for a page
    // without an origin of its own, such as a sandboxed frame. Cookie and CSRF token are right
    // each time, so the 403 rests on the Origin header alone.
    for (const std::string origin : {"http://evil.example", "http://127.0.0.1:1", "null"}) {
        EXPECT_EQ(admin_request(client, "GET", "/session", owner, std::nullopt, {{"Origin", origin}}).status, 403u)
            << origin;
    }
}

}  // namespace
}  // namespace tarvik::backoffice::testing
