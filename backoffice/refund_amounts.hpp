#pragma once
// What a refund should pay back, by the terminal's rule (refund-amounts.js):
// what the goods returned so far, this refund's included, cost, less what
// those returned before it cost. The cost of part of a sale is each line's
// share of its amounts before and after its discount, in proportion to the
// thousandths returned; the order discount the same share of their sum as
// it was of the sale's subtotal; tax at the sale's rate when that rate gives
// its total, else its own tax in proportion. All of a sale costs what it
// was paid. Money in cents.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvik::backoffice {

struct SoldLine {
    std::int64_t product_id = 0;
    std::int64_t thousandths = 0;  // the quantity sold
    std::int64_t gross = 0;        // before the line's discount
    std::int64_t net = 0;          // after it
};

struct SoldSale {
    std::vector<SoldLine> lines;
    std::int64_t subtotal = 0;
    std::int64_t discount = 0;
    std::int64_t total = 0;
    double tax_rate = 0;  // the rate of the store it was booked to
};

// The sale as its body arrived (the terminal's own figures); nothing when
// the body cannot be read.
std::optional<SoldSale> sold_sale(std::string_view payload, double tax_rate);

// cents x part / whole to the nearest cent, halves away from zero, exact.
std::int64_t share_cents(std::int64_t cents, std::int64_t part, std::int64_t whole);

// Thousandths returned by product, put on the sale's lines of that product in order.
std::vector<std::int64_t> returned_by_line(const SoldSale &sale, std::map<std::int64_t, std::int64_t> by_product);

// What the goods returned (thousandths by line) cost, in cents.
std::int64_t returned_total(const SoldSale &sale, const std::vector<std::int64_t> &returned);

// The refund's total by the rule: `before` returned already, `now` this refund's, by product.
std::int64_t refund_total(const SoldSale &sale, const std::map<std::int64_t, std::int64_t> &before,
                          const std::map<std::int64_t, std::int64_t> &now);

}  // namespace tarvik::backoffice
