#include "money.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarvik::backoffice {

std::int64_t round_half_away(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return static_cast<std::int64_t>(std::llround(std::strtod(text, nullptr)));
}

std::int64_t to_cents(double amount) { return round_half_away(amount * 100); }

std::int64_t line_gross_cents(const LineMoney &line) {
    if (line.amount) {
        return to_cents(*line.amount);
    }
    // A unit price may hold fractions of a cent (per gram): rounded only
    // after it is multiplied.
    return to_cents(line.price * line.quantity);
}

std::int64_t line_cents(const LineMoney &line) {
    return std::max<std::int64_t>(0, line_gross_cents(line) - to_cents(line.discount));
}

std::int64_t tax_cents(std::int64_t taxable_cents, double rate) {
    return round_half_away(static_cast<double>(taxable_cents) * rate);
}

}  // namespace tarvik::backoffice
