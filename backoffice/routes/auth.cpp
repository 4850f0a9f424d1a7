// Pairing, activation, PIN sign-in and token verification.
#include <algorithm>

#include "refund_approval.hpp"
#include "routes/routes.hpp"
#include "security.hpp"

namespace tarvik::backoffice {
namespace {

// Counted in bytes, not characters: a text of exactly 256 bytes is kept whole.
constexpr size_t kMaxFieldLength = 256;

// At most kMaxFieldLength bytes, cut between characters so the text stays UTF-8.
std::string limited(std::optional<std::string> value) {
    // A missing value becomes an empty string, so the terminal fields filled from this never need
    // a null case.
    std::string text = value.value_or("");
    if (text.size() > kMaxFieldLength) {
        size_t end = kMaxFieldLength;
        // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx)
        // the cut would fall inside a character, so it moves back to that character's lead byte.
        // With a 3-byte character at bytes 255 to 257, end goes from 256 to 255 and the whole
        // character is dropped.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
    }
    return text;
}

// The pairing code as the terminal sends it: the scanned code record (its
// `raw` text, else its `productUuid`) or plain text.
std::optional<std::string> pairing_code_text(const Json &body) {
    const auto code = body.find("code");
    if (code == body.end()) {
        return std::nullopt;
    }
    // Returned even when empty; register_device then leaves it to normalise_pairing_code to judge,
    // whereas an empty field in a code record is passed over.
    if (code->is_string()) {
        return code->get<std::string>();
    }
    if (code->is_object()) {
        if (auto raw = text_field(*code, "raw"); raw && !raw->empty()) {
            return raw;
        }
        if (auto product = text_field(*code, "productUuid"); product && !product->empty()) {
            return product;
        }
    }
    // Reached for a number, a list or null as well as for a record with neither field;
    // register_device answers all of these as a missing code.
    return std::nullopt;
}

// Keeps the requested names that are allowed, in the order asked and without repeats. A request
// for a, *, a from a member allowed a and b yields just a; names that are refused are dropped
// silently, and the result may be empty.
std::vector<std::string> grant_abilities(const std::vector<std::string> &requested,
                                         const std::vector<std::string> &allowed) {
    const bool all = has_ability(allowed, "*");
    std::vector<std::string> granted;
    for (const std::string &name : requested) {
        // The wildcard is granted only to a member who holds it, so asking for "*" cannot widen a
        // limited set of abilities.
        const bool permitted = all || (name != "*" && has_ability(allowed, name));
        if (permitted && std::find(granted.begin(), granted.end(), name) == granted.end()) {
            granted.push_back(name);
        }
    }
    return granted;
}

// A staff member's PIN lockout: for a while, or held until a manager lifts it.
Reply pin_lockout(const LimiterWait &wait) {
    // A held lockout has no end to count down to, so the reply carries the `locked` flag instead
    // of a number of seconds.
    if (wait.held) {
        return Reply::error(429,
                            "Too many failed PIN attempts today: sign-in is locked for this staff member."
                            " Ask a manager to unlock it.",
                            {{"locked", true}});
    }
    return too_many_attempts("Too many failed PIN attempts.", wait.seconds);
}

// Works on the text, so leading zeros count: 0042 passes and 42 does not. Comparing with '0' and
// '9' admits ASCII digits only, whatever the locale.
bool is_pin(const std::string &text) {
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Trades a one-time pairing code for a terminal key. The request must already hold a parsed JSON
// body, as it is dereferenced unchecked.
Reply register_device(Services &services, const Request &request) {
    const Json &body = *request.json;
    const std::int64_t now = services.clock();
    // Counted per address and per network, so that one host cannot go
    // round the limit by taking its neighbours' addresses.
    const std::string limiter_key = "pair:" + request.remote_host;
    const std::string network_key = "pair:" + address_network(request.remote_host);
    // Both limits are tested before the code is looked at, so a blocked host cannot use up a code,
    // not even a valid one. The limiter's address picks the key that belongs to it.
    for (FailureLimiter *limiter : {&services.pairing_failures, &services.pairing_network_failures}) {
        const std::string &key = limiter == &services.pairing_failures ? limiter_key : network_key;
        if (const auto wait = limiter->retry_after(key, now)) {
            return too_many_attempts("Too many invalid pairing codes.", wait->seconds);
        }
    }
    const auto text = pairing_code_text(body);
    // A request without a code is answered here and not counted as a failed guess.
    if (!text) {
        return Reply::invalid({{"code", {"The pairing code is required."}}});
    }
    const auto code = normalise_pairing_code(*text);
    std::optional<std::int64_t> store_id;
    // The order matters: text that does not normalise never reaches the store, yet counts as a
    // failure like a wrong code. The store is asked by hash, and a successful call also fills in
    // store_id.
    if (!code || !services.store.consume_pairing_code(sha256(*code), now, &store_id)) {
        // Both failures are recorded before either result is tested; joining the calls with ||
        // would skip the network's count whenever the address is locked out.
        const auto lockout = services.pairing_failures.record_failure(limiter_key, now);
        const auto network_lockout = services.pairing_network_failures.record_failure(network_key, now);
        if (lockout || network_lockout) {
            // The longer wait is reported, since both limits must have passed: with 30 and 120
            // seconds the terminal is told 120.
            return too_many_attempts(
                "Too many invalid pairing codes.",
                std::max(lockout ? lockout->seconds : 0, network_lockout ? network_lockout->seconds : 0));
        }
        return Reply::invalid({{"code", {"This pairing code is not valid, was already used or has expired."}}},
                              "This pairing code is not valid, was already used or has expired.");
    }
    // Only the address's count is cleared; the network's stays, so one good pairing does not wipe
    // out its neighbours' failures.
    services.pairing_failures.record_success(limiter_key);

    NewTerminal terminal;
    // The plain key goes out only in the reply below. The terminal's record gets the hash, which
    // activate_device and begin_login compute again to find the terminal.
    const std::string key = random_token();
    terminal.key_hash = sha256(key);
    terminal.finger_print = limited(text_field(body, "finger_print"));
    terminal.client = limited(text_field(body, "client"));
    terminal.runtime = limited(text_field(body, "runtime"));
    const auto is_safe = body.find("is_safe");
    // Only a JSON true counts; a missing field, the number 1 or the text "true" all give false.
    terminal.is_safe = is_safe != body.end() && is_safe->is_boolean() && is_safe->get<bool>();
    terminal.store_id = store_id;
    const std::int64_t id = services.store.add_terminal(terminal, now);
    const auto stored = services.store.terminal_by_id(id);
    return Reply::json(http::kOk, {{"success", true},
                                   {"message", "Terminal paired."},
                                   {"key", key},
                                   {"terminal_name", stored ? stored->name : "Terminal"}});
}

Reply activate_device(Services &services, const Request &request) {
    const Json &body = *request.json;
    const auto key = body.find("terminal_token");
    // A null or missing key is let through and answered as an unpaired terminal below; only a
    // value of another type is an input error.
    if (key != body.end() && !key->is_string() && !key->is_null()) {
        return Reply::invalid({{"terminal_token", {"The terminal key must be text."}}});
    }
    const std::string terminal_key = key != body.end() && key->is_string() ? key->get<std::string>() : "";
    const auto terminal = terminal_key.empty() ? std::nullopt : services.store.terminal_by_key(sha256(terminal_key));
    if (!terminal) {
        // Answered 200 so that the terminal reads `status` and goes back to pairing.
        return Reply::json(http::kOk, {{"success", false},
                                       {"status", "pairing"},
                                       {"message", "This terminal is not paired. Scan a new pairing code."}});
    }
    return Reply::json(http::kOk, {{"success", true},
                                   {"status", "active"},
                                   {"branches", records(services.store.branches(), branch_record)},
                                   {"stores", records(services.store.stores(), store_record)},
                                   {"staffs", records(services.store.staff_list(), staff_record)},
                                   {"client", business_record(services.store.business())},
                                   {"terminal_name", terminal->name},
                                   {"terminal_id", terminal->id}});
}

// First of three steps: begin_login validates and reserves, pin_matches compares, finish_login
// records the outcome. A returned PinCheck means its limiter_key is held in pin_checks, so the
// caller must pass it to finish_login, or that staff member stays blocked. A returned Reply holds
// no reservation.
std::variant<Reply, PinCheck> begin_login(Services &services, const Request &request) {
    const Json &body = *request.json;
    const auto email = text_field(body, "email");
    const auto pin = text_field(body, "password");
    const auto terminal_key = text_field(body, "terminal_token");
    // Field errors are gathered rather than returned one by one, so a single reply can name them
    // all.
    Json errors = Json::object();
    if (!email || email->empty()) {
        errors["email"] = {"The e-mail address is required."};
    }
    if (!pin || pin->empty()) {
        errors["password"] = {"The PIN is required."};
    } else if (!is_pin(*pin)) {
        errors["password"] = {"The PIN must be 4 digits."};
    }
    if (!terminal_key || terminal_key->empty()) {
        errors["terminal_token"] = {"The terminal key is required."};
    }
    PinCheck check;
    // These defaults stand when `abilities` is missing, null or an empty list.
    check.requested = default_abilities();
    if (const auto abilities = body.find("abilities"); abilities != body.end() && !abilities->is_null()) {
        const bool valid = abilities->is_array() && std::all_of(abilities->begin(), abilities->end(),
                                                                [](const Json &a) { return a.is_string(); });
        if (!valid) {
            errors["abilities"] = {"The abilities must be a list of names."};
        } else if (!abilities->empty()) {
            check.requested = abilities->get<std::vector<std::string>>();
        }
    }
    // Optional: {"transaction_id": the refund's, "refund_of": the sale's}.
    if (const auto approval = body.find("refund_approval"); approval != body.end() && !approval->is_null()) {
        const auto refund = approval->is_object() ? sale_transaction_id(*approval) : std::nullopt;
        // The sale's id is wrapped as a `transaction_id` so that both ids pass through the same
        // parsing. If either fails, the whole sign-in is refused rather than going on without the
        // approval.
        const auto original = approval->is_object() && approval->contains("refund_of")
                                  ? sale_transaction_id(Json{{"transaction_id", (*approval)["refund_of"]}})
                                  : std::nullopt;
        if (!refund || !original) {
            errors["refund_approval"] = {"A refund approval names the refund's and the sale's transaction ids."};
        } else {
            check.refund_approval = std::pair{*refund, *original};
        }
    }
    if (!errors.empty()) {
        return Reply::invalid(errors);
    }

    const auto terminal = services.store.terminal_by_key(sha256(*terminal_key));
    if (!terminal) {
        return Reply::error(http::kForbidden, "This terminal is not paired. Scan a new pairing code.");
    }
    check.terminal_id = terminal->id;
    check.pin = *pin;
    check.remote_host = request.remote_host;
    // An unknown e-mail leaves this empty and is not reported here; the request goes on to the
    // limits and the PIN check like any other.
    check.member = services.store.staff_by_email(*email);
    const std::int64_t now = services.clock();
    if (const auto wait = services.terminal_pin_failures.retry_after(std::to_string(terminal->id), now)) {
        return too_many_attempts("Too many failed PIN attempts on this terminal.", wait->seconds);
    }
    // Counted per staff member, whichever terminal (or back-office process)
    // the PINs are typed at; an unknown e-mail is counted and locked out the
    // same way, so that the answers never tell which e-mails exist.
    if (check.member) {
        check.limiter_key = staff_pin_key(check.member->id);
    } else {
        // Case folding makes ANNA and anna share one count, so changing the case of an e-mail
        // gives no extra guesses.
        g_autofree char *folded = g_utf8_casefold(email->c_str(), static_cast<gssize>(email->size()));
        check.limiter_key = std::string("email:") + (folded != nullptr ? folded : "");
    }
    if (const auto wait = services.pin_failures.retry_after(check.limiter_key, now)) {
        return pin_lockout(*wait);
    }
    // One check at a time per staff member, or parallel guesses would all
    // be let in before the first failure counts.
    if (services.pin_checks.count(check.limiter_key) != 0) {
        return too_many_attempts("A sign-in for this staff member is already being checked.", 1);
    }
    // Caps the PIN checks running at once across all staff members.
    if (services.pin_checks.size() >= kMaxPinChecks) {
        return Reply::error(http::kServiceUnavailable, "Too many sign-ins at once. Try again in a moment.");
    }
    // Reserved last, so that none of the early returns above leaves an entry behind.
    services.pin_checks.insert(check.limiter_key);
    return check;
}

// Uses nothing but the check itself, no Services, so it can run apart from the steps before and
// after it.
bool pin_matches(const PinCheck &check) {
    if (!check.member) {
        // The result is false either way; the decoy is there because returning at once would let
        // the response time reveal an unknown e-mail.
        verify_pin_decoy(check.pin);
        return false;
    }
    return verify_pin(check.member->pin_hash, check.pin);
}

Reply finish_login(Services &services, const PinCheck &check, bool matches) {
    // Released before anything else, so every return below leaves the staff member free to try
    // again.
    services.pin_checks.erase(check.limiter_key);
    const std::int64_t now = services.clock();
    const std::string terminal_key = std::to_string(check.terminal_id);
    if (!matches) {
        // The terminal's count is not cleared by anyone's success: a correct
        // PIN of one member must not buy guesses at another's.
        const auto terminal_lockout = services.terminal_pin_failures.record_failure(terminal_key, now);
        const auto lockout = services.pin_failures.record_failure(check.limiter_key, now);
        // A held lockout is answered first, because a wait in seconds would wrongly promise that
        // it ends by itself.
        if (lockout && lockout->held) {
            return pin_lockout(*lockout);
        }
        if (lockout || terminal_lockout) {
            return too_many_attempts(
                "Too many failed PIN attempts.",
                std::max(lockout ? lockout->seconds : 0, terminal_lockout ? terminal_lockout->seconds : 0));
        }
        // 422 with the field, so the terminal shows its PIN error line; 401
        // would read as a rejected session token.
        return Reply::invalid({{"password", {"Incorrect PIN."}}}, "Incorrect e-mail or PIN.");
    }
    // Cleared as soon as the PIN is right, even if the sign-in is then refused for want of
    // abilities.
    services.pin_failures.record_success(check.limiter_key);

    const auto granted = grant_abilities(check.requested, check.member->abilities);
    if (granted.empty()) {
        return Reply::error(http::kForbidden, "None of the requested abilities can be granted.");
    }
    const std::string token = random_token();
    // The session is stored under the token's hash and tied to member and terminal. The expiry
    // counts from the end of the PIN check: finishing at 1000 with session_seconds at 3600 gives
    // 4600.
    services.store.add_session(sha256(token), check.member->id, check.terminal_id, granted, check.remote_host, now,
                               now + services.session_seconds);
    Json data = {{"user", user_record(*check.member)}, {"token", token}, {"abilities", granted}};
    // Needs the refund ability among those granted, so it must be both requested and allowed.
    // Without it the sign-in still succeeds, just with no `approval_token`.
    if (check.refund_approval && has_ability(granted, kRefundAbility)) {
        // Ties the approval to this member, this terminal, the refund and the sale, in that order.
        const ApprovalSubject subject{check.member->id, check.terminal_id, check.refund_approval->first,
                                      check.refund_approval->second};
        data["approval_token"] = approval_token(services.store.server_secret(kApprovalSecret), subject, now);
    }
    return Reply::json(http::kOk, {{"success", true}, {"message", "Signed in."}, {"data", data}});
}

// Needs request.session to be set. The user is read afresh from the store and is null if no longer
// found, while the abilities are those granted at sign-in.
Reply verify(Services &services, const Request &request) {
    const auto member = services.store.staff_by_id(request.session->staff_id);
    return Reply::json(
        http::kOk,
        {{"success", true},
         {"status", "authenticated"},
         {"data", {{"user", member ? user_record(*member) : Json()}, {"abilities", request.session->abilities}}}});
}

}  // namespace tarvik::backoffice
