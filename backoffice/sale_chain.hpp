#pragma once
// The chain that links a terminal's records, as the terminal makes it: each
// record's `chain` is the lowercase hex SHA-256 of the previous record's
// chain (64 zeros before the first) followed by the record's canonical JSON
// (RFC 8785: keys sorted at every level, no blanks, UTF-8, numbers as
// JavaScript writes them), without `chain` and without the fields the
// terminal's queue adds or changes on the way.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::backoffice {

inline constexpr std::string_view kChainStart = "0000000000000000000000000000000000000000000000000000000000000000";

// A number as JavaScript's Number.prototype.toString writes it.
std::string js_number_text(double value);

// The canonical JSON text of `value`.
std::string canonical_json(const nlohmann::json &value);

// The link a record makes after `previous`; nullopt when the record is not
// an object.
std::optional<std::string> chain_link(std::string_view previous, const nlohmann::json &record);

// A chain value as the terminal writes it: 64 lowercase hex digits.
bool is_chain_text(std::string_view text);

}  // namespace tarvik::backoffice
