/*
 * Makes and checks the back office's secrets with libsodium, and judges PINs and client addresses.
 * init_crypto has to succeed before the other libsodium calls are used. Tokens are long and
 * random, so a fast SHA-256 is enough for them, while short PINs go through the slow password
 * hash. Pairing codes are generated with a hyphen and compared in the form normalise_pairing_code
 * gives.
 */
#include "security.hpp"

#include <gio/gio.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "handle.hpp"

namespace tarvik::backoffice {
namespace {

// 32 symbols, so each carries 5 bits and a code of 8 carries 40. Generation and normalising share
// this list and must stay in step.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kCodeLength = 8;

const std::string &decoy_hash() {
    // Made on first use and kept, since hashing is slow. It goes through hash_pin so that checking
    // against it costs the same as checking a real hash.
    static const std::string hash = hash_pin("decoy-pin");
    return hash;
}

}  // namespace

// sodium_init returns 1 when it was already initialised, so a repeated call also counts as
// success.
bool init_crypto() { return sodium_init() >= 0; }

std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // The encoded length includes the closing NUL: 43 characters and one more byte. The return
    // below relies on that NUL to find the end.
    std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(text.data());
}

Digest sha256(std::string_view text) {
    Digest digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
    return digest;
}

std::string csrf_token(std::string_view session_token) {
    // The fixed prefix keeps this value apart from the plain sha256 of the same token.
    Digest digest = sha256("tarvik-csrf\n" + std::string(session_token));
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)>
        text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return std::string(text.data());
}

bool same_secret(std::string_view a, std::string_view b) {
    // sodium_memcmp needs equal lengths, so these are compared first; a difference in length
    // therefore returns at once.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The text holds a random salt and the cost limits, so hashing the same PIN twice gives different
// texts. Compare with verify_pin, not with ==.
std::string hash_pin(std::string_view pin) {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a PIN");
    }
    return std::string(out.data());
}

bool verify_pin(const std::string &hash, std::string_view pin) {
    return crypto_pwhash_str_verify(hash.c_str(), pin.data(), pin.size()) == 0;
}

void verify_pin_decoy(std::string_view pin) { (void)verify_pin(decoy_hash(), pin); }

std::string new_pairing_code() {
    std::string code;
    for (size_t i = 0; i < kCodeLength; ++i) {
        if (i == kCodeLength / 2) {
            code += '-';
        }
        // randombytes_uniform picks each symbol with equal chance, which a plain remainder does
        // not ensure for every alphabet size.
        code += kCodeAlphabet[randombytes_uniform(static_cast<uint32_t>(kCodeAlphabet.size()))];
    }
    return code;
}

// "abcd-efgh" becomes "ABCDEFGH". The result has no hyphen, unlike the text from new_pairing_code,
// so that text must pass through here too before the two can match.
std::optional<std::string> normalise_pairing_code(std::string_view text) {
    // A URL carries the code in its fragment, up to an optional "/".
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        text.remove_prefix(hash + 1);
        if (const auto slash = text.find('/'); slash != std::string_view::npos) {
            text = text.substr(0, slash);
        }
    }
    std::string code;
    for (const char c : text) {
        if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        // A ninth symbol refuses the text instead of being cut off, and so does a character
        // outside the alphabet, such as 0 or O.
        if (kCodeAlphabet.find(upper) == std::string_view::npos || code.size() == kCodeLength) {
            return std::nullopt;
        }
        code += upper;
    }
    if (code.size() != kCodeLength) {
        return std::nullopt;
    }
    return code;
}

std::optional<std::string> guessable_pin(std::string_view pin) {
    // With no neighbouring digits to compare, the three flags below would stay true and call a
    // single digit a repeat.
    if (pin.size() < 2) {
        return std::nullopt;
    }
    bool same = true;
    bool up = true;
    bool down = true;
    for (std::size_t i = 1; i < pin.size(); ++i) {
        // For 1234 each step is 1, for 9876 each is -1. A run does not wrap: 8901 has a step of -9
        // and is not caught.
        const int step = pin[i] - pin[i - 1];
        same = same && step == 0;
        up = up && step == 1;
        down = down && step == -1;
    }
    if (same) {
        return "it repeats one digit, like 1111";
    }
    if (up || down) {
        return "its digits run up or down, like 1234 or 9876";
    }
    if (pin.size() == 4 && pin.substr(0, 2) == pin.substr(2, 2)) {
        return "it repeats a pair of digits, like 1212";
    }
    return std::nullopt;
}

}  // namespace tarvik::backoffice

namespace tarvik::backoffice {

std::string address_network(std::string_view address) {
    const std::string text(address);
    GInetAddress *raw = g_inet_address_new_from_string(text.c_str());
    if (raw == nullptr) {
        return text;
    }
    // Owns the parsed address. The bytes read next belong to it, so it has to live until the text
    // is built.
    const ObjectRef<GInetAddress> parsed(raw);
    const auto *bytes = g_inet_address_to_bytes(parsed.get());
    const auto byte = [bytes](size_t i) { return static_cast<unsigned>(bytes[i]); };
    char out[64];
    if (g_inet_address_get_family(parsed.get()) == G_SOCKET_FAMILY_IPV4) {
        std::snprintf(out, sizeof out, "v4:%u.%u.%u", byte(0), byte(1), byte(2));
        return out;
    }
    // ::ffff:a.b.c.d is an IPv4 client on a dual-stack socket.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // Must come before the IPv6 case: mapped addresses share the same first 64 bits, so every IPv4
    // client on a dual-stack socket would otherwise count as one network.
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        std::snprintf(out, sizeof out, "v4:%u.%u.%u", byte(12), byte(13), byte(14));
        return out;
    }
    std::snprintf(out, sizeof out, "v6:%02x%02x:%02x%02x:%02x%02x:%02x%02x", byte(0), byte(1), byte(2), byte(3),
                  byte(4), byte(5), byte(6), byte(7));
    return out;
}

}  // namespace tarvik::backoffice
