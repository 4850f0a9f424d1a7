#pragma once
// Whole numbers read from text (options, settings, URLs, imported files): the
// whole text must be plain decimal digits with an optional leading minus, and
// the value within [min, max]. No blanks, no plus sign, no other base.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace tarvik {

template <std::integral T>
std::optional<T> whole_number(std::string_view text, T min = std::numeric_limits<T>::min(),
                              T max = std::numeric_limits<T>::max()) {
    T value{};
    const char *const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tarvik
