// The sale post. A terminal's transaction id is recorded once: the same sale
// sent again by the same terminal (terminals re-send until they hear back) is
// answered 409 `already_processed`. Another terminal's sale under the same id
// is its own sale; other content from the same terminal under a booked id is
// refused 409 without `already_processed`, so the terminal keeps it, and kept
// aside for the shop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "money.hpp"
#include "quantity.hpp"
#include "refund_amounts.hpp"
#include "refund_approval.hpp"
#include "routes/routes.hpp"
#include "sale_chain.hpp"
#include "sale_time.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace {

constexpr size_t kMaxTransactionId = 128;
constexpr size_t kMaxLines = 1000;
constexpr std::int64_t kMaxQuantity = 10000;
constexpr double kMaxAmount = 1e12;
constexpr size_t kMaxCustomerText = 255;
// The largest whole number the terminal's JavaScript holds exactly.
constexpr std::int64_t kMaxSequence = 9007199254740991;

// Amounts are binary floating point on both sides: the terminal sums its
// lines unrounded, so figures agree to a cent, or to a billionth of a large one.
bool same_amount(double a, double b) { return std::fabs(a - b) <= std::max(0.01, 1e-9 * std::fabs(b)); }

bool is_amount(const Json &value) {
    return value.is_number() && std::isfinite(value.get<double>()) && std::fabs(value.get<double>()) <= kMaxAmount;
}

// An id or quantity: a whole JSON number. Ids may also come as numeric text
// (the terminal converts them, but older queues may hold text).
std::optional<std::int64_t> whole_json_number(const Json &value, bool text_allowed) {
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
            return static_cast<std::int64_t>(d);
        }
        return std::nullopt;
    }
    if (value.is_string() && text_allowed) {
        const std::string &text = value.get_ref<const std::string &>();
        if (const auto n = tarvik::whole_number<std::int64_t>(text)) {
            return n;
        }
    }
    return std::nullopt;
}

void add_error(Json &errors, const std::string &field, const std::string &text) { errors[field].push_back(text); }

// A quantity from 0.001 to 10000 with at most three decimals (a measured
// product's); whole numbers for pieces are checked against the product.
std::optional<double> sale_quantity(const Json &value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double quantity = value.get<double>();
    if (!std::isfinite(quantity) || quantity <= 0 || quantity > static_cast<double>(kMaxQuantity)) {
        return std::nullopt;
    }
    const double thousandths = quantity * 1000;
    if (std::fabs(thousandths - std::round(thousandths)) > 1e-6 * std::max(1.0, thousandths)) {
        return std::nullopt;
    }
    return std::round(thousandths) / 1000;
}

bool whole(double quantity) { return quantity == std::floor(quantity); }

double round_cents(double value) { return std::round(value * 100 + (value >= 0 ? 1e-7 : -1e-7)) / 100; }

// What a line costs before its discount: the labels' own prices when they
// priced it, else price times quantity, to the cent for a fraction as the
// terminal rounds it.
double line_gross(const SaleItem &item) {
    if (item.amount) {
        return *item.amount;
    }
    const double gross = item.price * item.quantity;
    return whole(item.quantity) ? gross : round_cents(gross);
}

// Characters of valid UTF-8 text, an embedded NUL counted like any other.
size_t character_count(const std::string &text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string money(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Checks the sale body and fills `sale`; returns the per-field messages.
// What an offline terminal may legitimately send (another price than today's,
// more units than the stock, an odd line discount) is left to flag_sale.
Json check_sale(const Json &body, NewSale &sale) {
    Json errors = Json::object();
    const auto method = text_field(body, "payment_method");
    if (!method || (*method != "cash" && *method != "card" && *method != "qr")) {
        add_error(errors, "payment_method", "The payment method must be cash, card or qr.");
    } else {
        sale.payment_method = *method;
    }
    bool amounts_valid = true;
    for (const auto &[field, target] :
         {std::pair{"subtotal", &sale.subtotal}, std::pair{"discount_total", &sale.discount_total},
          std::pair{"total", &sale.total}}) {
        const auto value = body.find(field);
        if (value == body.end() || !is_amount(*value) || value->get<double>() < 0) {
            add_error(errors, field, "This amount must be a number from 0 to 1000000000000.");
            amounts_valid = false;
        } else {
            *target = value->get<double>();
        }
    }
    const auto lines = body.find("products");
    if (lines == body.end() || !lines->is_array() || lines->empty()) {
        add_error(errors, "products", "A sale needs at least one product.");
        amounts_valid = false;
    } else if (lines->size() > kMaxLines) {
        add_error(errors, "products", "A sale holds at most 1000 lines.");
        amounts_valid = false;
    } else {
        for (size_t i = 0; i < lines->size(); ++i) {
            const Json &line = (*lines)[i];
            const std::string prefix = "products." + std::to_string(i) + ".";
            if (!line.is_object()) {
                add_error(errors, "products." + std::to_string(i), "Each product line must be an object.");
                amounts_valid = false;
                continue;
            }
            SaleItem item;
            const auto id = line.contains("id") ? whole_json_number(line["id"], true) : std::nullopt;
            if (!id || *id <= 0) {
                add_error(errors, prefix + "id", "The product id must be a positive whole number.");
            } else {
                item.product_id = *id;
            }
            const auto quantity = line.contains("quantity") ? sale_quantity(line["quantity"]) : std::nullopt;
            if (!quantity) {
                add_error(errors, prefix + "quantity",
                          "The quantity must be a whole number from 1 to 10000, or for a product sold by weight "
                          "or measure a number with up to three decimals.");
                amounts_valid = false;
            } else {
                item.quantity = *quantity;
            }
            if (const auto price = line.find("price"); price != line.end() && !price->is_null()) {
                if (!is_amount(*price) || price->get<double>() < 0) {
                    add_error(errors, prefix + "price", "The price must be a number from 0 to 1000000000000.");
                    amounts_valid = false;
                } else {
                    item.price = price->get<double>();
                }
            }
            // A line its labels priced: within half a thousandth of the unit
            // price per label of price times quantity.
            if (const auto gross = line.find("amount"); gross != line.end() && !gross->is_null()) {
                if (!is_amount(*gross) || gross->get<double>() < 0) {
                    add_error(errors, prefix + "amount", "The amount must be a number from 0 to 1000000000000.");
                    amounts_valid = false;
                } else if (quantity &&
                           std::fabs(gross->get<double>() - item.price * item.quantity) > 0.005 * item.price + 0.01) {
                    add_error(errors, prefix + "amount", "The amount must be about the price times the quantity.");
                    amounts_valid = false;
                } else {
                    item.amount = gross->get<double>();
                }
            }
            // The discount field is typed freely at the counter; an emptied one is 0.
            if (const auto discount = line.find("discount");
                discount != line.end() && !discount->is_null() && *discount != "") {
                if (!is_amount(*discount)) {
                    add_error(errors, prefix + "discount", "The discount must be a number of at most 1000000000000.");
                } else {
                    item.discount = discount->get<double>();
                }
            }
            sale.items.push_back(item);
        }
    }
    // The terminal's figures (money.hpp): the subtotal is the sum of the line
    // amounts, each line's discount taken off; the order discount is a share
    // of it; the total is what is left plus tax. A terminal from before line
    // discounts were charged sends price times quantity: taken, and its total
    // flagged when it differs from the one recomputed (flag_sale).
    if (amounts_valid) {
        std::int64_t net_lines = 0;
        std::int64_t gross_lines = 0;
        for (const SaleItem &item : sale.items) {
            const LineMoney line{item.price, item.quantity, item.discount, item.amount};
            net_lines += line_cents(line);
            gross_lines += line_gross_cents(line);
        }
        const std::int64_t subtotal = to_cents(sale.subtotal);
        const std::int64_t net = subtotal - to_cents(sale.discount_total);
        if (std::llabs(subtotal - net_lines) > 1 && std::llabs(subtotal - gross_lines) > 1) {
            add_error(errors, "subtotal",
                      "The subtotal must be the sum of the line amounts, price times quantity less the line's "
                      "discount (" +
                          money(static_cast<double>(net_lines) / 100) + ").");
        } else if (net < -1) {
            add_error(errors, "discount_total", "The discount total cannot exceed the subtotal.");
        } else if (const std::int64_t total = to_cents(sale.total); total < net - 1 || total > 2 * net + 1) {
            add_error(errors, "total",
                      "The total must be the subtotal less the discount total, plus tax (" +
                          money(static_cast<double>(net) / 100) + " before tax).");
        }
        sale.lines_cents = net_lines;
    }
    if (const auto refund = body.find("is_refund"); refund != body.end() && !refund->is_null()) {
        if (!refund->is_boolean()) {
            add_error(errors, "is_refund", "is_refund must be true or false.");
        } else if (refund->get<bool>()) {
            sale.is_refund = true;
            const auto original = sale_transaction_id(Json{{"transaction_id", body.value("refund_of", Json())}});
            if (!original) {
                add_error(errors, "refund_of", "A refund names the sale it pays back: its transaction id.");
            } else if (*original == sale.transaction_id) {
                add_error(errors, "refund_of", "A refund cannot pay back itself.");
            } else {
                sale.refund_of = *original;
            }
            if (const auto approver = body.find("approved_by"); approver != body.end() && !approver->is_null()) {
                const auto id = whole_json_number(*approver, true);
                if (!id || *id <= 0) {
                    add_error(errors, "approved_by", "approved_by must be a staff id.");
                } else {
                    sale.approved_by = *id;
                }
            }
        }
    }
    // The terminal's receipt number and chain link; absent from older terminals.
    if (const auto sequence = body.find("sequence"); sequence != body.end() && !sequence->is_null()) {
        const auto number = whole_json_number(*sequence, false);
        if (!number || *number <= 0 || *number > kMaxSequence) {
            add_error(errors, "sequence", "The sequence must be a whole number from 1 to 9007199254740991.");
        } else {
            sale.sequence = *number;
        }
    }
    if (const auto chain = body.find("chain"); chain != body.end() && !chain->is_null()) {
        if (!chain->is_string() || !is_chain_text(chain->get_ref<const std::string &>())) {
            add_error(errors, "chain", "The chain must be 64 lowercase hexadecimal digits.");
        } else {
            sale.chain = chain->get<std::string>();
        }
    }
    // The store chosen on the terminal; absent from older terminals.
    if (const auto store = body.find("store_id"); store != body.end() && !store->is_null()) {
        const auto id = whole_json_number(*store, true);
        if (!id || *id <= 0) {
            add_error(errors, "store_id", "The store id must be a positive whole number.");
        } else {
            sale.store_id = *id;
        }
    }
    for (const char *field : {"customer_name", "customer_phone", "customer_email"}) {
        const auto value = body.find(field);
        if (value == body.end() || value->is_null()) {
            continue;
        }
        if (!value->is_string()) {
            add_error(errors, field, "This field must be text.");
        } else if (character_count(value->get_ref<const std::string &>()) > kMaxCustomerText) {
            add_error(errors, field, "This field holds at most 255 characters.");
        }
    }
    if (const auto labels = body.find("labels"); labels != body.end() && !labels->is_null()) {
        if (!labels->is_array()) {
            add_error(errors, "labels", "The labels must be a list.");
        } else {
            for (const Json &label : *labels) {
                if (auto uuid = label.is_object() ? text_field(label, "uuid") : std::nullopt) {
                    sale.label_uuids.push_back(*uuid);
                }
            }
        }
    }
    return errors;
}

// What the shop should look at in a sale it has taken: a price other than
// today's (the catalogue changed while the terminal was offline), more units
// than the stock held (the goods had already left), a line discount below 0
// or above the line's amount (typed so at the counter).
Json flag_sale(const NewSale &sale, const std::map<std::int64_t, ProductFacts> &facts) {
    Json flags = Json::array();
    std::map<std::int64_t, std::int64_t> units;  // thousandths, summed exactly
    for (size_t i = 0; i < sale.items.size(); ++i) {
        const SaleItem &item = sale.items[i];
        const auto known = facts.find(item.product_id);
        if (known == facts.end()) {
            continue;
        }
        units[item.product_id] += to_milli(item.quantity);
        if (!same_amount(item.price, known->second.sale_price)) {
            flags.push_back({{"flag", "price_differs"},
                             {"line", i},
                             {"product_id", item.product_id},
                             {"price", item.price},
                             {"catalogue_price", known->second.sale_price}});
        }
        const double line_amount = line_gross(item);
        if (item.discount < 0 || (item.discount > line_amount && !same_amount(item.discount, line_amount))) {
            flags.push_back({{"flag", "line_discount"},
                             {"line", i},
                             {"product_id", item.product_id},
                             {"discount", item.discount},
                             {"line_amount", line_amount}});
        }
    }
    for (const auto &[product_id, quantity] : units) {
        const std::int64_t stock = to_milli(facts.at(product_id).available_stock);
        if (quantity > stock) {
            flags.push_back({{"flag", "over_stock"},
                             {"product_id", product_id},
                             {"quantity", milli_number(quantity)},
                             {"available_stock", milli_number(stock)}});
        }
    }
    return flags;
}

// A refund is given by staff with the refunds ability, or approved by one.
bool refund_allowed(Services &services, const Session &session, const std::optional<std::int64_t> &approved_by) {
    if (has_ability(session.abilities, kRefundAbility)) {
        return true;
    }
    if (!approved_by) {
        return false;
    }
    const auto approver = services.store.staff_by_id(*approved_by);
    return approver && has_ability(approver->abilities, kRefundAbility);
}

std::string thousandths_text(std::int64_t thousandths) {
    char text[64];
    if (thousandths % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(thousandths / 1000));
    } else {
        std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(thousandths / 1000),
                      static_cast<long long>(std::llabs(thousandths % 1000)));
    }
    return text;
}

// What a refund would return or pay back beyond its original, counting the
// refunds already held: more of a product than the sale sold (in exact
// thousandths, so weighed goods return in part), or more money than the
// sale was paid. An original not held yet (its terminal has not delivered
// it) cannot be checked: the refund is taken and flagged unmatched.
Json over_returned(Store &store, const NewSale &refund) {
    Json errors = Json::object();
    const auto sold = store.sold_thousandths(refund.refund_of);
    if (sold.empty()) {
        return errors;
    }
    auto returned = store.returned_thousandths(refund.refund_of);
    for (size_t i = 0; i < refund.items.size(); ++i) {
        const SaleItem &item = refund.items[i];
        const auto found = sold.find(item.product_id);
        const std::int64_t sold_thousandths = found == sold.end() ? 0 : found->second;
        std::int64_t &taken = returned[item.product_id];
        taken += std::llround(item.quantity * 1000);
        if (taken > sold_thousandths) {
            add_error(errors, "products",
                      "Line " + std::to_string(i) + " returns " + thousandths_text(taken) + " of product " +
                          std::to_string(item.product_id) + " in all, but the sale sold " +
                          thousandths_text(sold_thousandths) + ".");
        }
    }
    if (const auto paid = store.paid_cents(refund.refund_of)) {
        const std::int64_t refunded = store.refunded_cents(refund.refund_of);
        if (refunded + to_cents(refund.total) > *paid) {
            add_error(errors, "total",
                      "The refunds of this sale would pay back " +
                          money(static_cast<double>(refunded + to_cents(refund.total)) / 100) +
                          " in all, but it was paid " + money(static_cast<double>(*paid) / 100) + " (" +
                          money(static_cast<double>(std::max<std::int64_t>(0, *paid - refunded)) / 100) + " left).");
        }
    }
    return errors;
}

// A refund whose total is more than a cent off what the goods it returns
// cost by the terminal's rule (refund_amounts.hpp), counting the refunds
// held before it, is flagged for the shop to look at.
void flag_refund_amount(Store &store, NewSale &refund) {
    const auto original = store.sale_body_of(refund.refund_of);
    if (!original) {
        return;
    }
    const auto sale = sold_sale(original->first, original->second);
    if (!sale) {
        return;
    }
    std::map<std::int64_t, std::int64_t> now;
    for (const SaleItem &item : refund.items) {
        now[item.product_id] += std::llround(item.quantity * 1000);
    }
    const std::int64_t expected = refund_total(*sale, store.returned_thousandths(refund.refund_of), now);
    if (std::llabs(to_cents(refund.total) - expected) > 1) {
        refund.flags.push_back(
            {{"flag", "refund_amount"}, {"total", refund.total}, {"expected", static_cast<double>(expected) / 100}});
    }
}

// A refund approved for a cashier without the refunds ability carries the
// approval token the approver's PIN earned; one missing, forged, used before
// or out of time is flagged. The refund is booked all the same: the
// customer already has the money.
void flag_approval(Services &services, NewSale &refund, const Json &body, std::int64_t refund_at) {
    const auto token = body.find("approval_token");
    const std::string text = token != body.end() && token->is_string() ? token->get<std::string>() : "";
    const ApprovalSubject subject{refund.approved_by.value_or(0), refund.terminal_id, refund.transaction_id,
                                  refund.refund_of};
    const ApprovalResult result =
        check_approval(services.store.server_secret(kApprovalSecret), text, subject, refund_at);
    if (result.check == ApprovalCheck::valid) {
        refund.approval_mark = result.mark;
        return;
    }
    const bool reused = !result.mark.empty() && services.store.approval_used(result.mark);
    refund.flags.push_back({{"flag", "approval"},
                            {"reason", reused ? "reused" : approval_check_name(result.check)},
                            {"approved_by", refund.approved_by ? Json(*refund.approved_by) : Json()}});
}

// The total recomputed from the lines, the sale's order discount and the
// tax rate of the store the sale is booked to; a total more than a cent off
// is flagged.
void flag_total(NewSale &sale, double tax_rate) {
    const std::int64_t taxable = sale.lines_cents - to_cents(sale.discount_total);
    const std::int64_t expected = taxable + tax_cents(taxable, tax_rate);
    if (std::llabs(to_cents(sale.total) - expected) > 1) {
        sale.flags.push_back({{"flag", "total"},
                              {"total", sale.total},
                              {"expected", static_cast<double>(expected) / 100},
                              {"tax_rate", tax_rate}});
    }
}

Reply repeat_reply(SaleRecorded outcome, const std::string &transaction_id) {
    if (outcome == SaleRecorded::repeated) {
        return Reply::error(http::kConflict, "This sale was already recorded.",
                            {{"already_processed", true}, {"transaction_id", transaction_id}});
    }
    return Reply::error(http::kConflict,
                        "This terminal already recorded another sale under this transaction id. This one is kept"
                        " aside for the shop to look at.",
                        {{"conflicting_sale", true}, {"transaction_id", transaction_id}});
}

}  // namespace

std::optional<std::string> sale_transaction_id(const Json &body) {
    const auto id = body.find("transaction_id");
    if (id == body.end()) {
        return std::nullopt;
    }
    std::string text;
    if (id->is_string()) {
        text = id->get<std::string>();
    } else if (id->is_number_integer()) {
        text = std::to_string(id->get<std::int64_t>());
    }
    // Blank ids and control characters would make sales that nobody can
    // tell apart or list.
    const bool blank = std::all_of(text.begin(), text.end(), [](unsigned char c) { return g_ascii_isspace(c); });
    const bool control = std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (blank || control || text.size() > kMaxTransactionId) {
        return std::nullopt;
    }
    return text;
}

Reply new_sale(Services &services, const Request &request) {
    const Json &body = *request.json;
    const auto transaction_id = sale_transaction_id(body);
    if (!transaction_id) {
        return Reply::invalid(
            {{"transaction_id", {"The transaction id is required: printable text of up to 128 characters."}}});
    }
    NewSale sale;
    sale.transaction_id = *transaction_id;
    sale.staff_id = request.session->staff_id;
    sale.terminal_id = request.session->terminal_id;
    sale.payload = std::string(request.body);
    sale.content_digest = sale_content_digest(sale.payload);
    // A sale this terminal already booked is answered as such before the
    // checks, which a copy re-sent later (the catalogue changed) might fail.
    if (const auto repeat = services.store.repeat_of(sale, services.clock())) {
        return repeat_reply(*repeat, *transaction_id);
    }
    Json errors = check_sale(body, sale);
    if (errors.empty()) {
        std::vector<std::int64_t> ids;
        for (const SaleItem &item : sale.items) {
            if (std::find(ids.begin(), ids.end(), item.product_id) == ids.end()) {
                ids.push_back(item.product_id);
            }
        }
        for (const std::int64_t unknown : services.store.unknown_products(ids)) {
            for (size_t i = 0; i < sale.items.size(); ++i) {
                if (sale.items[i].product_id == unknown) {
                    add_error(errors, "products." + std::to_string(i) + ".id", "No such product.");
                }
            }
        }
        // Only a product sold by weight or measure comes in fractions.
        const auto facts = services.store.product_facts(ids);
        for (size_t i = 0; i < sale.items.size(); ++i) {
            const SaleItem &item = sale.items[i];
            const auto known = facts.find(item.product_id);
            if (known == facts.end() || known->second.unit) {
                continue;
            }
            const std::string line = "Line " + std::to_string(i) + ": product " + std::to_string(item.product_id);
            if (!whole(item.quantity)) {
                add_error(errors, "products", line + " is sold by the piece; its quantity must be a whole number.");
            } else if (item.amount) {
                add_error(errors, "products",
                          line + " is sold by the piece; only weighed goods carry a label's amount.");
            }
        }
    }
    if (errors.empty() && sale.is_refund) {
        if (!refund_allowed(services, *request.session, sale.approved_by)) {
            return Reply::error(http::kForbidden, "Refunds need a staff member with the refunds ability.");
        }
        errors = over_returned(services.store, sale);
    }
    if (!errors.empty()) {
        return Reply::invalid(errors);
    }
    std::vector<std::int64_t> ids;
    for (const SaleItem &item : sale.items) {
        ids.push_back(item.product_id);
    }
    sale.flags = flag_sale(sale, services.store.product_facts(ids));
    // A label is marked sold only with a product of its own in the sale;
    // any other label is the shop's to look at.
    std::vector<std::string> labels_sold;
    for (const std::string &uuid : sale.label_uuids) {
        const auto product = services.store.label_product(uuid);
        if (product && std::find(ids.begin(), ids.end(), *product) != ids.end()) {
            labels_sold.push_back(uuid);
        } else {
            sale.flags.push_back({{"flag", "label"}, {"uuid", uuid}});
        }
    }
    sale.label_uuids = labels_sold;
    // Booked when the cashier took it, unless the terminal's clock cannot be
    // believed: then when it arrived, flagged for the shop to look at.
    const auto sold_at = body.find("sold_at");
    const std::int64_t now = services.clock();
    const SaleBooking booking = book_sale(sold_at != body.end() ? *sold_at : Json(), now);
    sale.sold_at = booking.sold_at;
    if (booking.clock_flag) {
        sale.flags.push_back({{"flag", "clock"}, {"sold_at", *sold_at}});
    }
    // Booked to the store chosen on the terminal when the business has it;
    // else to the terminal's own store, flagged for the shop to look at.
    if (sale.store_id && !services.store.has_store(*sale.store_id)) {
        sale.flags.push_back({{"flag", "store"}, {"store_id", *sale.store_id}});
        sale.store_id.reset();
    }
    if (!sale.store_id) {
        sale.store_id = services.store.home_store(sale.terminal_id, sale.staff_id);
    }
    sale.tax_rate = sale.store_id ? services.store.store_tax_rate(*sale.store_id).value_or(0) : 0;
    flag_total(sale, sale.tax_rate);
    if (sale.is_refund) {
        flag_refund_amount(services.store, sale);
    }
    if (sale.is_refund && !has_ability(request.session->abilities, kRefundAbility)) {
        flag_approval(services, sale, body, sale.sold_at.value_or(now));
    }
    if (const SaleRecorded recorded = services.store.record_sale(sale, now); recorded != SaleRecorded::recorded) {
        return repeat_reply(recorded, *transaction_id);
    }
    Json flag_names = Json::array();
    for (const Json &flag : sale.flags) {
        flag_names.push_back(flag["flag"]);
    }
    return Reply::json(http::kCreated, {{"success", true},
                                        {"message", "Sale recorded."},
                                        {"data", {{"transaction_id", *transaction_id}, {"flags", flag_names}}}});
}

}  // namespace tarvik::backoffice
