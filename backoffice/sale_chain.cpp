/*
 * Recomputes the hash chain over a terminal's records. chain_link copies a record, strips the
 * fields that may change in the queue, has canonical_json write the rest as text and hashes that
 * text behind the previous link. Both sides must produce the same bytes, so the writer follows
 * JavaScript's number format and sorted keys exactly: any change in the output here breaks the
 * links already made. The functions keep no state; the caller carries the previous link from
 * record to record.
 */
#include "sale_chain.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "security.hpp"

namespace tarvik::backoffice {
namespace {

using Json = nlohmann::json;

// Left out of the chain: the link itself and what the queue adds or changes.
constexpr std::array<std::string_view, 6> kUnchained{"chain",    "state",           "created_at",
                                                     "attempts", "last_attempt_at", "error_status"};

// Appends to out and calls itself for nested values, so the depth of the recursion is the depth of
// the JSON. No blanks are written anywhere between tokens.
void write(const Json &value, std::string &out) {
    switch (value.type()) {
    case Json::value_t::object: {
        // nlohmann keeps object keys sorted by their bytes, which for the
        // terminal's field names (ASCII) is RFC 8785's UTF-16 order.
        out += '{';
        bool first = true;
        for (const auto &[key, item] : value.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            // Wrapping the key as a JSON value gives it the same quoting and escaping as string
            // values. Invalid UTF-8 is replaced instead of throwing.
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ':';
            write(item, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            write(item, out);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float:
        // The library's own float output differs from JavaScript's: it writes 12.0 where
        // JavaScript has 12.
        out += js_number_text(value.get<double>());
        break;
    default:
        // Strings (escaped as JSON.stringify does), whole numbers, booleans, null.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// Writes the high half of each byte first and keeps leading zeros, so 0x0f becomes "0f" and a
// 32-byte digest gives the 64 characters that is_chain_text expects.
std::string hex(const Digest &digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

}  // namespace

std::string js_number_text(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    // Catches negative zero as well, which JavaScript also writes as "0".
    if (value == 0) {
        return "0";
    }
    // The shortest digits that read back as the same double, and the
    // exponent: "d.ddde+XX".
    std::array<char, 64> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buffer.data(), static_cast<size_t>(written.ptr - buffer.data()));
    const size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int k = static_cast<int>(digits.size());
    // n is the place of the decimal point counted from the first digit, k the number of digits.
    // For 123.45 the digits are 12345, k is 5 and n is 3.
    const int n = exponent + 1;
    std::string out = value < 0 ? "-" : "";
    // One branch for each shape: 1500 (k 2, n 4) gets zeros appended, 123.45 is split after n
    // digits, 0.000001 (n -5) gets five zeros after the point. Outside those ranges an exponent is
    // used, so 1e21 gives "1e+21" and 1e-7 gives "1e-7".
    if (k <= n && n <= 21) {
        out += digits + std::string(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += "." + digits.substr(1);
        }
        out += "e";
        out += n - 1 >= 0 ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

std::string canonical_json(const Json &value) {
    std::string out;
    write(value, out);
    return out;
}

std::optional<std::string> chain_link(std::string_view previous, const Json &record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    Json copy = record;
    // Only top-level fields are removed, so a nested field called "state" still counts. Erasing an
    // absent field does nothing.
    for (const std::string_view field : kUnchained) {
        copy.erase(std::string(field));
    }
    // The previous link goes in as its hex text, not as decoded bytes, and is not checked here;
    // is_chain_text is the check for that.
    return hex(sha256(std::string(previous) + canonical_json(copy)));
}

bool is_chain_text(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tarvik::backoffice
