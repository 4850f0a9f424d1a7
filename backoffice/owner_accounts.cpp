/*
 * Checks account fields and passwords, then applies account changes through the Store, which holds
 * all the lasting state. A new account passes through checked_account first, and the tidied copy
 * it returns goes to add_account with a hash made elsewhere; add_account does not repeat the
 * checks. Expected refusals come back as AccountRefusal values naming the field at fault, while a
 * StoreError is thrown past the caller.
 */
#include "owner_accounts.hpp"

#include <glib.h>

#include <algorithm>

#include "failure_limiter.hpp"
#include "sale_time.hpp"

namespace tarvik::backoffice {
namespace {

// Counted in bytes after trimming, so 128 two-byte letters just fit.
constexpr std::size_t kMaxFieldBytes = 256;

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The cast matters where char is signed: bytes of a multi-byte UTF-8 letter would be negative
// there and count as below 0x20.
bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// Asks for exactly one @ with something on both sides, and no blanks inside. No dot is required,
// so a@b passes while @b, a@ and a@b@c do not.
bool plausible_email(const std::string &email) {
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos &&
           email.find_first_of(" \t") == std::string::npos && !has_control_character(email);
}

}  // namespace

std::string email_key(std::string_view email) {
    const std::string bare = trimmed(email);
    g_autofree char *folded = g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size()));
    return folded != nullptr ? folded : "";
}

// The UTF-8 check comes first because g_utf8_strlen is only defined on valid text. The upper limit
// counts bytes and the lower one characters: ten two-byte letters are 20 bytes and pass, nine are
// refused.
std::optional<std::string> password_problem(std::string_view password) {
    if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr)) {
        return "the password must be UTF-8 text";
    }
    if (password.size() > kMaxPasswordBytes) {
        return "the password may be at most " + std::to_string(kMaxPasswordBytes) + " bytes";
    }
    if (static_cast<std::size_t>(g_utf8_strlen(password.data(), static_cast<gssize>(password.size()))) <
        kMinPasswordLength) {
        return "the password must be at least " + std::to_string(kMinPasswordLength) + " characters";
    }
    return std::nullopt;
}

// Works on its own copy, so the caller's account keeps its blanks. The first failing rule decides
// the refusal; later ones are not reported.
std::variant<NewAccount, AccountRefusal> checked_account(NewAccount account) {
    account.email = trimmed(account.email);
    account.name = trimmed(account.name);
    using Kind = AccountRefusal::Kind;
    // Each pair holds the field name for the refusal and a pointer to the text already trimmed
    // above, so the limits apply to what would be stored.
    for (const auto &[field, text] : {std::pair{"email", &account.email}, {"name", &account.name}}) {
        if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
            return AccountRefusal{Kind::invalid, field, std::string("the ") + field + " must be UTF-8 text"};
        }
        if (text->size() > kMaxFieldBytes) {
            return AccountRefusal{
                Kind::invalid, field,
                std::string("the ") + field + " may be at most " + std::to_string(kMaxFieldBytes) + " bytes"};
        }
    }
    if (!plausible_email(account.email)) {
        return AccountRefusal{Kind::invalid, "email", "an e-mail address (name@example.com) is required"};
    }
    if (account.name.empty() || has_control_character(account.name)) {
        return AccountRefusal{Kind::invalid, "name", "a name is required, on one line"};
    }
    if (account.role != kOwnerRole && account.role != kManagerRole) {
        return AccountRefusal{Kind::invalid, "role", "the role must be owner or manager"};
    }
    return account;
}

// Makes no look-up for a duplicate beforehand: the store's ConstraintError is what becomes the
// conflict refusal. The row is read back so that the caller gets the id and the other stored
// values.
std::variant<UserRow, AccountRefusal> add_account(Store &store, const NewAccount &account,
                                                  const std::string &password_hash, std::int64_t now) {
    NewUser user{account.email, email_key(account.email), account.name, account.role, password_hash};
    try {
        const std::int64_t id = store.add_user(user, now);
        if (auto row = store.user_by_id(id)) {
            return *row;
        }
        throw StoreError("the new account could not be read back");
    } catch (const ConstraintError &) {
        return AccountRefusal{AccountRefusal::Kind::conflict, "email",
                              "an account with the e-mail " + account.email + " already exists"};
    }
}

std::optional<AccountRefusal> change_account_password(Store &store, std::int64_t id, const std::string &password_hash,
                                                      std::int64_t now) {
    if (!store.set_user_password(id, password_hash, now)) {
        return AccountRefusal{AccountRefusal::Kind::not_found, "id",
                              "no active account with the id " + std::to_string(id)};
    }
    // Reached only once the password has changed, so an unknown id clears nothing. The key must be
    // built just as the sign-in limiter builds it: the prefix, then "user:7" for id 7.
    store.clear_failure_count(std::string(kPinLimiterPrefix) + user_password_key(id));
    return std::nullopt;
}

std::optional<AccountRefusal> disable_account(Store &store, std::int64_t id, std::int64_t now) {
    // Someone must be left who can manage the accounts on the page.
    switch (store.disable_user_keeping(id, now, kOwnerRole)) {
    case Store::DisableOutcome::disabled:
        return std::nullopt;
    case Store::DisableOutcome::last_of_role:
        return AccountRefusal{AccountRefusal::Kind::conflict, "id",
                              "this is the last active owner; add another owner before disabling it"};
    case Store::DisableOutcome::not_found:
        // Leaves the switch for the not_found refusal below.
        break;
    }
    return AccountRefusal{AccountRefusal::Kind::not_found, "id", "no active account with the id " + std::to_string(id)};
}

Json account_record(const UserRow &user) {
    return {{"id", user.id},     {"email", user.email},       {"name", user.name},
            {"role", user.role}, {"disabled", user.disabled}, {"created_at", local_iso_time(user.created_at)}};
}

}  // namespace tarvik::backoffice
