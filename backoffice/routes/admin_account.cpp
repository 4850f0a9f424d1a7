// Signing in to the owner's page and out again, and the page's accounts.
// Passwords are Argon2id like the PINs: checked and hashed on a worker.
#include <sodium.h>

#include <array>
#include <memory>

#include "owner_accounts.hpp"
#include "routes/admin_routes.hpp"
#include "sale_time.hpp"
#include "security.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace {

// One text for an unknown e-mail, a wrong password and a disabled account, so the answer does not
// tell them apart.
constexpr const char *kWrongPassword = "Wrong e-mail or password.";

// Shared by sign_in and current_session, so the page gets the same user object after signing in as
// after a reload.
Json session_user(std::int64_t id, const std::string &email, const std::string &name, const std::string &role) {
    return {{"id", id}, {"email", email}, {"name", name}, {"role", role}};
}

// The back office's days are its own local days, whatever zone the owner's
// browser is in: the page takes "today" (and the time now, to notice the
// server's midnight while it stays open) from the session's answer.
void add_server_day(Json &answer, std::int64_t now) {
    answer["today"] = local_date(now);
    answer["now"] = local_iso_time(now);
}

// The session cookie: script on the page cannot read it, other sites'
// requests do not carry it, and under TLS it never travels in the clear.
std::string session_cookie(const std::string &value, bool tls, bool clear) {
    std::string cookie = std::string(kAdminCookie) + "=" + value + "; HttpOnly; SameSite=Strict; Path=/admin";
    // A browser replaces a cookie only when name and path agree, so clearing sends the same ones
    // with an age of 0.
    if (clear) {
        cookie += "; Max-Age=0";
    }
    if (tls) {
        cookie += "; Secure";
    }
    return cookie;
}

// A held account has no waiting time to give: it is marked "locked" for the page and needs a new
// password. Any other wait is answered with its seconds.
Reply password_lockout(const LimiterWait &wait) {
    if (wait.held) {
        return Reply::error(429,
                            "Too many wrong passwords today: this account is locked."
                            " Set a new password with `tarvik-backoffice users password`.",
                            {{"locked", true}});
    }
    return too_many_attempts("Too many wrong passwords.", wait.seconds);
}

// Turns a refusal by the account rules into a reply. The field is named in the message for people
// and on its own for the page. The invalid kind leaves the switch for the last return, so every
// path gives a reply.
Reply refusal_reply(const AccountRefusal &refusal) {
    switch (refusal.kind) {
    case AccountRefusal::Kind::conflict:
        return Reply::error(http::kConflict, refusal.field + ": " + refusal.message, {{"field", refusal.field}});
    case AccountRefusal::Kind::not_found:
        return Reply::error(http::kNotFound, "No such account.");
    case AccountRefusal::Kind::invalid:
        break;
    }
    return Reply::error(http::kBadRequest, refusal.field + ": " + refusal.message, {{"field", refusal.field}});
}

Reply field_required(const char *field) {
    return Reply::error(http::kBadRequest, std::string(field) + ": text is required", {{"field", field}});
}

// What one sign-in carries from the handler to the worker and back to the loop. Both steps hold it
// by shared pointer; when the last one lets go, the destructor wipes this copy of the password,
// also when the sign-in is refused before any check starts.
struct PasswordCheck {
    std::optional<UserRow> user;  // nothing for an unknown e-mail
    std::string password;
    // Names the account both in the failure counter and in the set of checks under way.
    std::string limiter_key;
    // Written by the worker and read on the loop once the worker is done; false until a password
    // has matched.
    bool matches = false;

    ~PasswordCheck() { sodium_memzero(password.data(), password.size()); }
};

// Runs in three steps: the loop looks up the account and refuses what it can without hashing, a
// worker checks the password, and the loop then reads the account again, counts the result and
// opens the session. The worker's step touches only the shared PasswordCheck, never the store or
// the limiter.
std::variant<Reply, Deferred> sign_in(Services &services, const Request &request) {
    const auto email = text_field(*request.json, "email");
    const auto password = text_field(*request.json, "password");
    if (!email || email->empty()) {
        return field_required("email");
    }
    if (!password || password->empty()) {
        return field_required("password");
    }
    auto check = std::make_shared<PasswordCheck>();
    const std::string key = email_key(*email);
    check->user = services.store.user_by_email_key(key);
    check->password = *password;
    // An unknown e-mail is counted and locked out like an account, so the
    // answers never tell which e-mails have one.
    check->limiter_key = check->user ? user_password_key(check->user->id) : "user-email:" + key;
    // Asked before any hashing, so a locked account costs no worker time, and even the right
    // password is refused while the lock lasts.
    if (const auto wait = services.pin_failures.retry_after(check->limiter_key, services.clock())) {
        return password_lockout(*wait);
    }
    // One check at a time per account, or parallel guesses would all be
    // let in before the first failure counts.
    if (services.pin_checks.count(check->limiter_key) != 0) {
        return too_many_attempts("A sign-in for this account is already being checked.", 1);
    }
    // Argon2id is slow and takes much memory by design, so the checks running at once are limited
    // over all accounts together.
    if (services.pin_checks.size() >= kMaxPinChecks) {
        return Reply::error(http::kServiceUnavailable, "Too many sign-ins at once. Try again in a moment.");
    }
    // Only the loop step below takes the key out again. A return added between here and the
    // Deferred would leave the account answering "already being checked".
    services.pin_checks.insert(check->limiter_key);
    return Deferred{[check] {
                        if (check->user) {
                            check->matches = verify_pin(check->user->password_hash, check->password);
                        } else {
                            // An unknown e-mail goes through a check as well, so it takes its turn
                            // on a worker just as a known one does.
                            verify_pin_decoy(check->password);
                        }
                    },
                    [check](Services &on_loop) -> Reply {
                        // Done before any return, so that the account is free for another try
                        // whatever the outcome.
                        on_loop.pin_checks.erase(check->limiter_key);
                        const std::int64_t now = on_loop.clock();
                        // Disabled while its password was being checked: as unknown.
                        const auto user = check->user ? on_loop.store.user_by_id(check->user->id) : std::nullopt;
                        if (!check->matches || !user || user->disabled) {
                            // The failure that reaches the limit is itself answered with the
                            // lockout, not with "wrong password".
                            if (const auto lockout = on_loop.pin_failures.record_failure(check->limiter_key, now)) {
                                return password_lockout(*lockout);
                            }
                            return Reply::error(http::kUnauthorized, kWrongPassword);
                        }
                        on_loop.pin_failures.record_success(check->limiter_key);
                        // The store gets only the token's SHA-256; the token itself goes out in
                        // the cookie. A stored row therefore cannot be turned back into a working
                        // cookie.
                        const std::string token = random_token();
                        on_loop.store.add_user_session(sha256(token), user->id, now);
                        Json answer = {{"user", session_user(user->id, user->email, user->name, user->role)},
                                       {"csrf", csrf_token(token)}};
                        add_server_day(answer, now);
                        Reply reply = Reply::json(http::kOk, answer);
                        reply.headers.emplace_back("Set-Cookie", session_cookie(token, on_loop.tls, false));
                        // The answer holds the CSRF token, which no cache should keep.
                        reply.headers.emplace_back("Cache-Control", "no-store");
                        return reply;
                    }};
}

// Gives a reloaded page its user and CSRF token again, since script cannot read the cookie.
// `request.admin` is used unchecked, so the route must keep its Owner access.
Reply current_session(Services &services, const Request &request) {
    const UserSession &session = *request.admin;
    Json answer = {{"user", session_user(session.user_id, session.email, session.name, session.role)},
                   {"csrf", session.csrf}};
    add_server_day(answer, services.clock());
    Reply reply = Reply::json(http::kOk, answer);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// Ends the session in the store as well as in the browser: clearing the cookie alone would leave a
// copy of it usable.
Reply sign_out(Services &services, const Request &request) {
    services.store.end_user_session(request.admin->id, services.clock());
    Reply reply;
    reply.status = http::kNoContent;
    reply.headers.emplace_back("Set-Cookie", session_cookie("", services.tls, true));
    return reply;
}

Reply no_content() {
    Reply reply;
    reply.status = http::kNoContent;
    return reply;
}

// Each row goes through account_record, the same form add_user answers with.
Reply list_users(Services &services, const Request &request) {
    return paged_rows(
        request, [&] { return services.store.users(); }, account_record);
}

// A text field that may be left out (`fallback`), but is text when given.
std::optional<std::string> optional_text(const Json &body, const char *key, const std::string &fallback) {
    // Null counts as left out. Nothing is returned only for a value that is there but is not text:
    // without "role" the caller gets the fallback, with "role": 5 it gets nothing and refuses.
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) {
        return fallback;
    }
    return text_field(body, key);
}

// Carries a new password to the worker, which fills in `hash` for the loop step to store. The
// plain text is wiped when the last step lets go of it.
struct PendingPassword {
    std::string password;
    std::string hash;
    ~PendingPassword() { sodium_memzero(password.data(), password.size()); }
};

// The body's password checked by the one password rule, to be hashed on a worker.
std::variant<Reply, std::shared_ptr<PendingPassword>> new_password(const Request &request) {
    const auto password = text_field(*request.json, "password");
    if (!password) {
        return field_required("password");
    }
    auto pending = std::make_shared<PendingPassword>();
    pending->password = *password;
    // Checked before hashing, so a password the rule refuses never takes up a worker.
    if (const auto problem = password_problem(pending->password)) {
        return Reply::error(http::kBadRequest, "password: " + *problem, {{"field", "password"}});
    }
    return pending;
}

// All fields and the password are checked on the loop first; only then is the password hashed on a
// worker, and the account is added back on the loop.
std::variant<Reply, Deferred> add_user(Services &, const Request &request) {
    const Json &body = *request.json;
    NewAccount account;
    // The tuples must all have one type to form a list, hence std::string() spelled out. A missing
    // e-mail or name goes on as empty text for checked_account to judge; a missing role means
    // owner.
    for (const auto &[key, slot, fallback] :
         {std::tuple{"email", &account.email, std::string()}, std::tuple{"name", &account.name, std::string()},
          std::tuple{"role", &account.role, std::string(kOwnerRole)}}) {
        const auto value = optional_text(body, key, fallback);
        if (!value) {
            return field_required(key);
        }
        *slot = *value;
    }
    auto checked = checked_account(std::move(account));
    if (const auto *refusal = std::get_if<AccountRefusal>(&checked)) {
        return refusal_reply(*refusal);
    }
    auto password = new_password(request);
    if (auto *refusal = std::get_if<Reply>(&password)) {
        return std::move(*refusal);
    }
    auto pending = std::get<std::shared_ptr<PendingPassword>>(password);
    auto fields = std::make_shared<NewAccount>(std::get<NewAccount>(std::move(checked)));
    return Deferred{[pending] { pending->hash = hash_pin(pending->password); },
                    [pending, fields](Services &on_loop) -> Reply {
                        // Other requests may have changed the accounts during the hashing, so
                        // adding can still be refused here although the fields passed before.
                        const auto added = add_account(on_loop.store, *fields, pending->hash, on_loop.clock());
                        if (const auto *refusal = std::get_if<AccountRefusal>(&added)) {
                            return refusal_reply(*refusal);
                        }
                        return Reply::json(http::kCreated, {{"user", account_record(std::get<UserRow>(added))}});
                    }};
}

// Nothing when the path's variable part is not a whole number; both callers answer that with 404,
// as for an account that does not exist.
std::optional<std::int64_t> account_id(const Request &request) {
    return whole_number<std::int64_t>(request.path_tail, 1);
}

// The account is looked up before the hashing, to spare a worker when it is unknown or disabled.
// change_account_password has its own say afterwards, as the account may have changed in between.
std::variant<Reply, Deferred> set_password(Services &services, const Request &request) {
    const auto id = account_id(request);
    const auto user = id ? services.store.user_by_id(*id) : std::nullopt;
    if (!user || user->disabled) {
        return Reply::error(http::kNotFound, "No such account.");
    }
    auto password = new_password(request);
    if (auto *refusal = std::get_if<Reply>(&password)) {
        return std::move(*refusal);
    }
    auto pending = std::get<std::shared_ptr<PendingPassword>>(password);
    // The steps below run after this handler has returned, so they take copies and shared pointers
    // and nothing that refers to the request.
    const std::int64_t user_id = *id;
    return Deferred{
        [pending] { pending->hash = hash_pin(pending->password); },
        [pending, user_id](Services &on_loop) -> Reply {
            if (const auto refusal = change_account_password(on_loop.store, user_id, pending->hash, on_loop.clock())) {
                return refusal_reply(*refusal);
            }
            return no_content();
        }};
}

// Needs no hashing, so it is done at once on the loop. A sign-in being checked meanwhile reads the
// account again at its end and is refused.
Reply disable_user(Services &services, const Request &request) {
    const auto id = account_id(request);
    if (!id) {
        return Reply::error(http::kNotFound, "No such account.");
    }
    if (const auto refusal = disable_account(services.store, *id, services.clock())) {
        return refusal_reply(*refusal);
    }
    return no_content();
}

// A handler that defers work stands in the last place, with nullptr where a plain one would be.
// Handlers use `request.json` and `request.admin` without checking, so Body::Json and
// Access::Owner here are what they depend on. Signing in is the one public route.
const std::array kAccountRoutes{
    Route{"POST", "/session", false, Access::Public, nullptr, Body::Json, nullptr, sign_in},
    Route{"GET", "/session", false, Access::Owner, nullptr, Body::None, current_session},
    Route{"DELETE", "/session", false, Access::Owner, nullptr, Body::None, sign_out},
    Route{"GET", "/users", false, Access::Owner, kManageUsers, Body::None, list_users},
    Route{"POST", "/users", false, Access::Owner, kManageUsers, Body::Json, nullptr, add_user},
    Route{"POST", "/users/*/password", false, Access::Owner, kManageUsers, Body::Json, nullptr, set_password},
    Route{"POST", "/users/*/disable", false, Access::Owner, kManageUsers, Body::None, disable_user},
};

}  // namespace

// The span points at a constant with static storage, so it stays valid for as long as the program
// runs.
std::span<const Route> admin_account_routes() { return kAccountRoutes; }

}  // namespace tarvik::backoffice
