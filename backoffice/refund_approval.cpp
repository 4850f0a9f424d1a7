/*
 * Makes approval tokens and checks them by computing the MAC again. The token carries its issue
 * time in plain digits before the MAC; check_approval reads that time back, signs the subject at
 * hand with it and compares, and only then looks at the clock. Nothing is stored here, so both
 * sides must use the same secret and the same four subject fields.
 */
#include "refund_approval.hpp"

#include <sodium.h>

#include <array>
#include <charconv>

namespace tarvik::backoffice {
namespace {

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

// The fields are joined with a byte no transaction id holds (the sale post
// refuses control characters), so no two subjects sign the same text.
Mac approval_mac(std::string_view secret, const ApprovalSubject &subject, std::int64_t issued_at) {
    // The issue time is signed too, so a token whose digits before the dot were changed no longer
    // matches.
    const std::string text = "refund-approval\x1f" + std::to_string(subject.approver) + "\x1f" +
                             std::to_string(subject.terminal) + "\x1f" + std::string(subject.refund) + "\x1f" +
                             std::string(subject.refund_of) + "\x1f" + std::to_string(issued_at);
    crypto_auth_hmacsha256_state state;
    // The multi-part form is used because it takes a key of any length; the one-call form expects
    // a fixed size.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    Mac mac{};
    crypto_auth_hmacsha256_final(&state, mac.data());
    return mac;
}

std::string hex(const Mac &mac) {
    // Two digits a byte, and one place more for the closing zero that sodium_bin2hex writes.
    std::array<char, crypto_auth_hmacsha256_BYTES * 2 + 1> text{};
    sodium_bin2hex(text.data(), text.size(), mac.data(), mac.size());
    return std::string(text.data());
}

}  // namespace

std::string approval_token(std::string_view secret, const ApprovalSubject &subject, std::int64_t issued_at) {
    return std::to_string(issued_at) + "." + hex(approval_mac(secret, subject, issued_at));
}

ApprovalResult check_approval(std::string_view secret, std::string_view token, const ApprovalSubject &subject,
                              std::int64_t refund_at) {
    ApprovalResult result;
    if (token.empty()) {
        return result;
    }
    // From here on every early return means forged; "missing" is left for an empty token alone.
    result.check = ApprovalCheck::forged;
    const size_t dot = token.find('.');
    if (dot == std::string_view::npos || token.size() - dot - 1 != crypto_auth_hmacsha256_BYTES * 2) {
        return result;
    }
    std::int64_t issued_at = 0;
    // The number must fill everything up to the dot: "12x." stops early and is refused.
    const auto [end, error] = std::from_chars(token.data(), token.data() + dot, issued_at);
    if (error != std::errc() || end != token.data() + dot || dot == 0) {
        return result;
    }
    Mac given{};
    size_t length = 0;
    const std::string_view digits = token.substr(dot + 1);
    if (sodium_hex2bin(given.data(), given.size(), digits.data(), digits.size(), nullptr, &length, nullptr) != 0 ||
        length != given.size()) {
        return result;
    }
    // Made from the decoded bytes, so upper and lower case digits give the same mark. It is set
    // before the comparison, so a well-formed token that fails still has one.
    result.mark = hex(given);
    const Mac expected = approval_mac(secret, subject, issued_at);
    // Compared in constant time, so the time taken does not tell how many bytes agreed.
    if (sodium_memcmp(given.data(), expected.data(), given.size()) != 0) {
        return result;
    }
    // Both ends count: a token issued at 1000 is good for refunds made from 700 to 1600.
    const bool in_time = refund_at >= issued_at - kApprovalClockSlack && refund_at <= issued_at + kApprovalSeconds;
    result.check = in_time ? ApprovalCheck::valid : ApprovalCheck::expired;
    return result;
}

const char *approval_check_name(ApprovalCheck check) {
    switch (check) {
    case ApprovalCheck::valid:
        return "valid";
    case ApprovalCheck::missing:
        return "missing";
    case ApprovalCheck::forged:
        return "forged";
    case ApprovalCheck::expired:
        return "expired";
    }
    // Reached only by a value outside the enum, which must not read as valid.
    return "forged";
}

}  // namespace tarvik::backoffice
