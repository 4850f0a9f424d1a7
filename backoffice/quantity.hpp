#pragma once
// Quantities of goods in exact thousandths ("milli-units"): stock, sold
// figures and sold quantities. Pieces are whole; a product sold by weight or
// measure has up to three decimals. The database keeps them as whole numbers
// so that sums and differences are exact (0.1 kg + 0.2 kg is 0.3 kg, and a
// thousand sales of 1 g are 1 kg); the wire and the files keep decimals.

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tarvik::backoffice {

// A quantity with up to three decimals (as parsed from the wire or a file)
// in thousandths, halves away from zero.
inline std::int64_t to_milli(double quantity) { return std::llround(quantity * 1000); }

// The nearest double, which prints as the decimal it is (37.368, 0.3).
inline double from_milli(std::int64_t milli) { return static_cast<double>(milli) / 1000.0; }

// As the wire's number: whole quantities as integers (12, not 12.0).
inline nlohmann::json milli_number(std::int64_t milli) {
    if (milli % 1000 == 0) {
        return milli / 1000;
    }
    return from_milli(milli);
}

// A quantity kept as a binary fraction by an older release, in thousandths:
// read as its 15 significant decimal digits (what it was meant to be, as
// PostgreSQL turns a double into a decimal), then rounded to three places,
// halves away from zero. 1.2345 is 1235, though its double lies below the half.
std::int64_t milli_of_stored(double quantity);

}  // namespace tarvik::backoffice
