#pragma once
// Helpers shared by the store's files for reading rows into JSON.

#include <cmath>
#include <string>
#include <vector>

#include "store.hpp"

namespace tarvik::backoffice::rows {

inline  // Whole amounts go out as integers (1500, not 1500.0).
    Json
    number(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

inline std::vector<std::string> string_list(const std::string &json_text) {
    std::vector<std::string> out;
    const Json parsed = Json::parse(json_text, nullptr, false);
    if (parsed.is_array()) {
        for (const auto &item : parsed) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

}  // namespace tarvik::backoffice::rows
