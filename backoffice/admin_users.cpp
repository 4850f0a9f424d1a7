// The `users` commands: accounts of the owner's page, by the rules the page's
// API uses too (owner_accounts.hpp).
#include <glib.h>
#include <sodium.h>

#include "admin_command.hpp"
#include "owner_accounts.hpp"
#include "security.hpp"

namespace tarvik::backoffice::admin {
namespace {

// Whole seconds since the Unix epoch. g_get_real_time counts microseconds, so 1700000000500000
// gives 1700000000 and the fraction is dropped.
std::int64_t now() { return g_get_real_time() / G_USEC_PER_SEC; }

// Ends the command by throwing, so code after a call to it can rely on there having been no
// refusal. The option goes in front of the message to show which argument was turned down.
[[noreturn]] void refuse(const AccountRefusal &refusal, const std::string &option) {
    throw AdminError(option + ": " + refusal.message);
}

// A new password from one line of standard input, checked and hashed; the
// text itself is wiped as soon as it is hashed.
std::string hashed_password(AdminIo &io, const std::string &prompt) {
    // Comes before the prompt, so a failed start of the library stops the command before a
    // password is typed.
    if (!init_crypto()) {
        throw AdminError("cannot initialise the crypto library");
    }
    std::string password = read_secret_line(io, prompt);
    const auto problem = password_problem(password);
    if (problem) {
        // The wipe has to come before the throw: leaving the function frees the string's buffer
        // without clearing it. sodium_memzero is used because a plain memset on memory about to be
        // freed may be optimised away.
        sodium_memzero(password.data(), password.size());
        throw AdminError("password (standard input): " + *problem);
    }
    std::string hash = hash_pin(password);
    sodium_memzero(password.data(), password.size());
    return hash;
}

// Turns the field named in a refusal into what the user typed: "email" becomes "--email", while
// "id" is a positional argument and becomes plain ID.
std::string option_of(const std::string &field) { return field == "id" ? "ID" : "--" + field; }

}  // namespace

int run_users_add(const Invocation &invocation, AdminIo &io) {
    auto checked = checked_account({invocation.required("--email"), invocation.required("--name"),
                                    invocation.option("--role").value_or(kOwnerRole)});
    if (const auto *refusal = std::get_if<AccountRefusal>(&checked)) {
        refuse(*refusal, option_of(refusal->field));
    }
    // Refers into `checked`, which has to outlive it. std::get finds an account here because
    // refuse never returns.
    const NewAccount &account = std::get<NewAccount>(checked);
    auto store = open_existing(invocation.db_path);
    // Checked before the password is asked for, so a typo costs no typing;
    // the insert checks again.
    for (const UserRow &user : store->users()) {
        // Both addresses go through email_key, so spellings it maps to one key count as the same
        // account. The disabled flag is not looked at, so a disabled account in the list still
        // holds its address.
        if (email_key(user.email) == email_key(account.email)) {
            throw AdminError("--email: an account with the e-mail " + user.email + " already exists");
        }
    }
    const std::string hash = hashed_password(
        io, "Password for " + account.name + " (at least " + std::to_string(kMinPasswordLength) + " characters): ");
    const auto added = add_account(*store, account, hash, now());
    // Another process may have taken the address while the password was being typed, so a refusal
    // is still possible at this point.
    if (const auto *refusal = std::get_if<AccountRefusal>(&added)) {
        refuse(*refusal, option_of(refusal->field));
    }
    io.out << std::get<UserRow>(added).id << "\n";
    return 0;
}

int run_users_list(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    auto store = open_existing(invocation.db_path);
    const auto users = store->users();
    if (format == "json") {
        // Made an array from the start, so a database without accounts prints [] and not null.
        Json list = Json::array();
        for (const UserRow &user : users) {
            list.push_back(account_record(user));
        }
        io.out << list.dump(2) << "\n";
        return 0;
    }
    std::vector<std::vector<std::string>> rows;
    for (const UserRow &user : users) {
        rows.push_back(
            {std::to_string(user.id), user.email, user.name, user.role, user.disabled ? "disabled" : "active"});
    }
    print_table(io.out, {"ID", "EMAIL", "NAME", "ROLE", "STATUS"}, rows);
    return 0;
}

int run_users_password(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    const auto user = store->user_by_id(id);
    // Looked up before the prompt, so a wrong ID costs no typing. An unknown account and a
    // disabled one get the same message.
    if (!user || user->disabled) {
        throw AdminError("ID: no active account " + std::to_string(id) + " (see users list)");
    }
    const std::string hash = hashed_password(
        io, "New password for " + user->name + " (at least " + std::to_string(kMinPasswordLength) + " characters): ");
    if (const auto refusal = change_account_password(*store, id, hash, now())) {
        // Reported under ID whatever field the refusal names, as that is the argument the user
        // gave.
        refuse(*refusal, "ID");
    }
    io.out << "Password changed for " << user->email << "; its sessions have ended\n";
    return 0;
}

int run_users_disable(const Invocation &invocation, AdminIo &io) {
    const std::int64_t id = record_id(invocation.positionals[0], "ID");
    auto store = open_existing(invocation.db_path);
    if (const auto refusal = disable_account(*store, id, now())) {
        refuse(*refusal, "ID");
    }
    io.out << "Account " << id << " can no longer sign in\n";
    return 0;
}

}  // namespace tarvik::backoffice::admin
