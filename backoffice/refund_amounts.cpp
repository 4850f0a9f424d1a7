/*
 * Prices a refund as the difference between two running totals. sold_sale reads the sale into
 * cents and thousandths, returned_by_line spreads the returned quantities over its lines, and
 * returned_total prices them. refund_total does the last two steps with and without the present
 * refund and subtracts, so a cent rounded away in one partial refund is made good by a later one.
 */
#include "refund_amounts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "money.hpp"
#include "store.hpp"

namespace tarvik::backoffice {
namespace {

// A field that is absent or not a number counts as 0, so a line without a discount simply has
// none.
double number(const Json &object, const char *field) {
    const auto value = object.find(field);
    return value != object.end() && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

std::optional<SoldSale> sold_sale(std::string_view payload, double tax_rate) {
    const Json body = Json::parse(payload, nullptr, false);
    if (!body.is_object() || !body.contains("products") || !body["products"].is_array()) {
        return std::nullopt;
    }
    SoldSale sale;
    sale.tax_rate = tax_rate;
    for (const Json &line : body["products"]) {
        // One unreadable line refuses the whole sale: leaving it out would let the remaining lines
        // pass for all of the goods.
        if (!line.is_object() || !line.contains("id")) {
            return std::nullopt;
        }
        const Json &id = line["id"];
        SoldLine sold;
        if (id.is_number()) {
            sold.product_id = static_cast<std::int64_t>(id.get<double>());
        } else if (id.is_string()) {
            sold.product_id = std::strtoll(id.get_ref<const std::string &>().c_str(), nullptr, 10);
        }
        const double quantity = number(line, "quantity");
        sold.thousandths = std::llround(quantity * 1000);
        // The amount stays empty, not 0, when the body gives none, which keeps "not given" apart
        // from "costs nothing".
        LineMoney money{number(line, "price"), quantity, number(line, "discount"), std::nullopt};
        if (line.contains("amount") && line["amount"].is_number()) {
            money.amount = line["amount"].get<double>();
        }
        sold.gross = line_gross_cents(money);
        sold.net = line_cents(money);
        sale.lines.push_back(sold);
    }
    sale.subtotal = to_cents(number(body, "subtotal"));
    sale.discount = to_cents(number(body, "discount_total"));
    sale.total = to_cents(number(body, "total"));
    return sale;
}

std::int64_t share_cents(std::int64_t cents, std::int64_t part, std::int64_t whole) {
    if (whole <= 0 || part <= 0) {
        return 0;
    }
    if (part >= whole) {
        return cents;
    }
    // cents x part would overflow for large amounts; whole (a quantity in
    // thousandths) is small, so the remainder times part never does.
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    const std::int64_t remainder = (magnitude % whole) * part;
    std::int64_t rounded = (magnitude / whole) * part + remainder / whole;
    // Half of 999 cents (part 500, whole 1000): the remainder is 499500, giving 499 with 500 left
    // over; twice 500 reaches 1000, so the result is 500. Working on the magnitude makes -999 give
    // -500.
    if (2 * (remainder % whole) >= whole) {
        ++rounded;
    }
    return cents < 0 ? -rounded : rounded;
}

std::vector<std::int64_t> returned_by_line(const SoldSale &sale, std::map<std::int64_t, std::int64_t> by_product) {
    std::vector<std::int64_t> out;
    for (const SoldLine &line : sale.lines) {
        // `by_product` is this function's own copy and is used up as the lines take their share.
        // With 2500 returned of a product sold on lines of 2000 and 1000, they get 2000 and 500;
        // anything beyond what was sold is dropped.
        std::int64_t &left = by_product[line.product_id];
        const std::int64_t taken = std::clamp<std::int64_t>(left, 0, line.thousandths);
        left -= taken;
        out.push_back(taken);
    }
    return out;
}

std::int64_t returned_total(const SoldSale &sale, const std::vector<std::int64_t> &returned) {
    bool all = !sale.lines.empty();
    std::int64_t subtotal = 0;
    for (size_t i = 0; i < sale.lines.size(); ++i) {
        const SoldLine &line = sale.lines[i];
        const std::int64_t part = i < returned.size() ? returned[i] : 0;
        all = all && part >= line.thousandths;
        subtotal += share_cents(line.net, part, line.thousandths);
    }
    // A full return skips the arithmetic below, so no rounding can come between the refund and
    // what was paid.
    if (all) {
        return sale.total;
    }
    const std::int64_t discount = share_cents(sale.discount, subtotal, sale.subtotal);
    const std::int64_t taxable = subtotal - discount;
    const std::int64_t sale_taxable = sale.subtotal - sale.discount;
    // One cent of difference is allowed for rounding. Otherwise the sale's own tax is shared out:
    // with 900 taxable, a total of 1089 and 450 returned, 189 x 450 / 900 is 94.5, so 95.
    const bool rate_fits = std::llabs(sale_taxable + tax_cents(sale_taxable, sale.tax_rate) - sale.total) <= 1;
    const std::int64_t tax =
        rate_fits ? tax_cents(taxable, sale.tax_rate) : share_cents(sale.total - sale_taxable, taxable, sale_taxable);
    // Parts rounded up separately could add up to more than the sale's total, so the total is the
    // ceiling.
    return std::min(sale.total, taxable + tax);
}

std::int64_t refund_total(const SoldSale &sale, const std::map<std::int64_t, std::int64_t> &before,
                          const std::map<std::int64_t, std::int64_t> &now) {
    std::map<std::int64_t, std::int64_t> after = before;
    for (const auto &[product, thousandths] : now) {
        after[product] += thousandths;
    }
    return returned_total(sale, returned_by_line(sale, after)) - returned_total(sale, returned_by_line(sale, before));
}

}  // namespace tarvik::backoffice
