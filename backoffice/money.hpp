#pragma once
// Money to the cent, by the terminal's one rule: a product of an amount and
// a quantity, a percentage or a rate is rounded to the nearest cent, halves
// away from zero; a line's amount is rounded once, the subtotal is the sum
// of the rounded lines, the order discount and the tax are rounded once
// each, and the total is the sum of those cents.

#include <cstdint>
#include <optional>

namespace tarvik::backoffice {

// Rounds to a whole number, halves away from zero, after keeping the
// fifteen significant digits a double holds (1.005 * 100 means 100.5).
std::int64_t round_half_away(double value);
std::int64_t to_cents(double amount);

struct LineMoney {
    double price = 0;
    double quantity = 0;  // whole, or up to three decimals for a measured product
    double discount = 0;
    std::optional<double> amount;  // what the line costs before its discount, when labels priced it
};

// price x quantity, less the line's discount, never below 0.
std::int64_t line_cents(const LineMoney &line);
// price x quantity, the discount not taken off.
std::int64_t line_gross_cents(const LineMoney &line);
// Tax on `taxable_cents` at `rate` (a fraction: 0.075 for 7.5 %).
std::int64_t tax_cents(std::int64_t taxable_cents, double rate);

}  // namespace tarvik::backoffice
