#pragma once
// Accounts of the owner's page: the rules of an account and its password,
// shared by the `users` commands and the page's API, so that both refuse the
// same things with the same words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store.hpp"

namespace tarvik::backoffice {

inline constexpr const char *kOwnerRole = "owner";
inline constexpr const char *kManagerRole = "manager";
// A session unused for this long is over.
inline constexpr std::int64_t kUserIdleSeconds = 8 * 60 * 60;
inline constexpr std::size_t kMinPasswordLength = 10;  // characters
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The e-mail as accounts are matched: without blanks around it, folded for a
// comparison without case.
std::string email_key(std::string_view email);
// Why the password cannot be set (too short, too long, not text), or nothing.
std::optional<std::string> password_problem(std::string_view password);
// The key of an account's wrong passwords in the sign-in limiter (the PINs'
// one: five wrong lock it out the same way, counted in the database).
inline std::string user_password_key(std::int64_t user_id) { return "user:" + std::to_string(user_id); }

// Why an account change was refused: a field at fault (400), an e-mail
// already taken (409), or no such account (404).
struct AccountRefusal {
    enum class Kind { invalid, conflict, not_found } kind = Kind::invalid;
    std::string field;
    std::string message;
};

struct NewAccount {
    std::string email;
    std::string name;
    std::string role = kOwnerRole;
};

// The account's fields checked and tidied (e-mail and name trimmed), or why not.
std::variant<NewAccount, AccountRefusal> checked_account(NewAccount account);
// Adds the checked account with its password's hash (hash_pin's Argon2id).
std::variant<UserRow, AccountRefusal> add_account(Store &store, const NewAccount &account,
                                                  const std::string &password_hash, std::int64_t now);
// Sets a new password (checked by password_problem before it was hashed),
// ends the account's sessions and lifts a lockout of its sign-in.
std::optional<AccountRefusal> change_account_password(Store &store, std::int64_t id, const std::string &password_hash,
                                                      std::int64_t now);
// Stops the account signing in and ends its sessions; the last active
// owner is kept (409), so that someone can still manage the accounts.
std::optional<AccountRefusal> disable_account(Store &store, std::int64_t id, std::int64_t now);

// The account as the API and `users list --format json` write it.
Json account_record(const UserRow &user);

}  // namespace tarvik::backoffice
