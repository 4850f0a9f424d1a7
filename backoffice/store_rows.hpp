#pragma once
// Helpers shared by the store's files for reading rows into JSON.

#include <cmath>
#include <string>
#include <vector>

#include "money.hpp"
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

// An amount of whole cents as the wire's decimal number: 1500 for 150000,
// 12.5 for 1250 (the nearest double, which prints as the decimal it is).
inline Json cents_number(std::int64_t cents) {
    if (cents % 100 == 0) {
        return cents / 100;
    }
    return static_cast<double>(cents) / 100.0;
}

// A decimal amount as whole cents, by the one rule of money.hpp.
inline std::int64_t cents_of(double amount) { return to_cents(amount); }

// A catalogue row as parameters ?1 (its code) to ?11, and its name as the
// search folds it as ?12 (store_catalogue.cpp).
void bind_product_row(Statement &s, const ProductRow &row);

// Runs an INSERT ... RETURNING id and gives the id.
inline std::int64_t returned_id(Statement &s) {
    if (!s.step()) {
        throw StoreError("the insert returned no id");
    }
    const std::int64_t id = s.integer(0);
    s.run();
    return id;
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
