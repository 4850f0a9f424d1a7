/*
 * Turns a stored quantity into whole thousandths by way of its 15-digit decimal text, halves
 * rounded away from zero: 1.0005 gives digits 100050000000000, divided by 10^11 with half left
 * over, so 1001.
 */
#include "quantity.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarvik::backoffice {

std::int64_t milli_of_stored(double quantity) {
    if (!std::isfinite(quantity) || quantity == 0) {
        return 0;
    }
    // d.dddddddddddddde±X: 15 significant digits and the exponent.
    char text[40];
    std::snprintf(text, sizeof text, "%.14e", std::fabs(quantity));
    std::int64_t digits = 0;
    const char *p = text;
    for (; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + (*p - '0');
        }
    }
    const long exponent = std::strtol(p + 1, nullptr, 10);
    // The value is digits x 10^(exponent - 14); in thousandths, digits x 10^(exponent - 11).
    long shift = exponent - 11;
    std::int64_t milli = digits;
    if (shift >= 0) {
        for (; shift > 0; --shift) {
            if (milli > std::numeric_limits<std::int64_t>::max() / 10) {
                // Saturates instead of overflowing; the sign is put back at the end.
                milli = std::numeric_limits<std::int64_t>::max();
                break;
            }
            milli *= 10;
        }
    } else if (shift < -18) {
        // A divisor of 10^19 would not fit in 64 bits, and fifteen digits over it round to 0
        // anyway.
        milli = 0;
    } else {
        std::int64_t divisor = 1;
        for (; shift < 0; ++shift) {
            divisor *= 10;
        }
        milli = digits / divisor + (2 * (digits % divisor) >= divisor ? 1 : 0);
    }
    return quantity < 0 ? -milli : milli;
}

}  // namespace tarvik::backoffice
