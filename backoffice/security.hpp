#pragma once
// Secrets of the back office: bearer tokens and terminal keys (256 random
// bits, kept only as SHA-256 digests), staff PINs (Argon2id) and one-time
// pairing codes.

#include <optional>
#include <string>
#include <string_view>

#include "store.hpp"

namespace tarvik::backoffice {

// Initialises libsodium; false when it cannot be used.
bool init_crypto();

// 32 random bytes as unpadded URL-safe base64 (43 characters).
std::string random_token();
Digest sha256(std::string_view text);
// The owner page's CSRF token of a session cookie: made from the cookie's
// token, which it does not give away, so nothing needs storing.
std::string csrf_token(std::string_view session_token);
// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Argon2id with libsodium's interactive limits.
std::string hash_pin(std::string_view pin);
bool verify_pin(const std::string &hash, std::string_view pin);
// Spends the same work as a real verification, for unknown e-mail addresses.
void verify_pin_decoy(std::string_view pin);

// The network an address belongs to, for counting failures per network as
// well as per address: "v4:a.b.c" (its /24) for IPv4 and IPv4-mapped IPv6,
// "v6:" and the first 64 bits in hex for IPv6; the text itself when it is no
// address.
std::string address_network(std::string_view address);

// Why a 4-digit PIN is among the first ones guessed (one digit repeated, a
// run up or down, a pair repeated), or nothing when it is not.
std::optional<std::string> guessable_pin(std::string_view pin);

// A fresh pairing code, "XXXX-XXXX" from an alphabet without look-alikes.
std::string new_pairing_code();
// The code in a canonical form (upper case, no separators), or nothing when the
// text cannot be a pairing code. Accepts the bare code or a URL whose fragment
// holds it.
std::optional<std::string> normalise_pairing_code(std::string_view text);

}  // namespace tarvik::backoffice
