// The sale post. A transaction id is recorded once: the same sale sent again
// (terminals re-send until they hear back) is answered 409 `already_processed`.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "routes/routes.hpp"

namespace tarvik::backoffice {
namespace {

constexpr size_t kMaxTransactionId = 128;
constexpr size_t kMaxLines = 1000;
constexpr std::int64_t kMaxQuantity = 1000000;

bool is_amount(const Json &value) { return value.is_number() && std::isfinite(value.get<double>()); }

std::optional<std::int64_t> whole_number(const Json &value) {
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
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
            return n;
        }
    }
    return std::nullopt;
}

void add_error(Json &errors, const std::string &field, const char *text) { errors[field].push_back(text); }

// Checks the sale body and fills `sale`; returns the per-field messages.
Json check_sale(const Json &body, NewSale &sale) {
    Json errors = Json::object();
    const auto method = text_field(body, "payment_method");
    if (!method || (*method != "cash" && *method != "card" && *method != "qr")) {
        add_error(errors, "payment_method", "The payment method must be cash, card or qr.");
    } else {
        sale.payment_method = *method;
    }
    for (const auto &[field, target] : {std::pair{"subtotal", &sale.subtotal},
                                        std::pair{"discount_total", &sale.discount_total},
                                        std::pair{"total", &sale.total}}) {
        const auto value = body.find(field);
        if (value == body.end() || !is_amount(*value)) {
            add_error(errors, field, "This amount must be a number.");
        } else {
            *target = value->get<double>();
        }
    }
    const auto lines = body.find("products");
    if (lines == body.end() || !lines->is_array() || lines->empty()) {
        add_error(errors, "products", "A sale needs at least one product.");
    } else if (lines->size() > kMaxLines) {
        add_error(errors, "products", "A sale holds at most 1000 lines.");
    } else {
        for (size_t i = 0; i < lines->size(); ++i) {
            const Json &line = (*lines)[i];
            const std::string prefix = "products." + std::to_string(i) + ".";
            if (!line.is_object()) {
                add_error(errors, "products." + std::to_string(i), "Each product line must be an object.");
                continue;
            }
            SaleItem item;
            const auto id = line.contains("id") ? whole_number(line["id"]) : std::nullopt;
            if (!id || *id <= 0) {
                add_error(errors, prefix + "id", "The product id must be a positive whole number.");
            } else {
                item.product_id = *id;
            }
            const auto quantity = line.contains("quantity") ? whole_number(line["quantity"]) : std::nullopt;
            if (!quantity || *quantity < 1 || *quantity > kMaxQuantity) {
                add_error(errors, prefix + "quantity", "The quantity must be a whole number from 1.");
            } else {
                item.quantity = static_cast<double>(*quantity);
            }
            for (const auto &[field, target] : {std::pair{"price", &item.price}, std::pair{"discount", &item.discount}}) {
                const auto value = line.find(field);
                if (value == line.end() || value->is_null()) {
                    continue;
                }
                if (!is_amount(*value) || value->get<double>() < 0) {
                    add_error(errors, prefix + field, "This amount must be a number of zero or more.");
                } else {
                    *target = value->get<double>();
                }
            }
            sale.items.push_back(item);
        }
    }
    if (const auto refund = body.find("is_refund"); refund != body.end() && !refund->is_boolean() && !refund->is_null()) {
        add_error(errors, "is_refund", "is_refund must be true or false.");
    }
    for (const char *field : {"customer_name", "customer_phone", "customer_email"}) {
        const auto value = body.find(field);
        if (value != body.end() && !value->is_null() && !value->is_string()) {
            add_error(errors, field, "This field must be text.");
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
    if (text.empty() || text.size() > kMaxTransactionId) {
        return std::nullopt;
    }
    return text;
}

Reply new_sale(Services &services, const Request &request) {
    auto parsed = json_object_body(request.body);
    if (auto *refusal = std::get_if<Reply>(&parsed)) {
        return *refusal;
    }
    const Json &body = std::get<Json>(parsed);
    const auto transaction_id = sale_transaction_id(body);
    if (!transaction_id) {
        return Reply::invalid({{"transaction_id", {"The transaction id is required (text of up to 128 characters)."}}});
    }
    const Reply already = Reply::error(SOUP_STATUS_CONFLICT, "This sale was already recorded.",
                                       {{"already_processed", true}, {"transaction_id", *transaction_id}});
    // A sale the server holds is answered as such even if its re-sent copy
    // differs: the first copy counts.
    if (services.store.has_sale(*transaction_id)) {
        return already;
    }
    NewSale sale;
    sale.transaction_id = *transaction_id;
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
    }
    if (!errors.empty()) {
        return Reply::invalid(errors);
    }
    sale.staff_id = request.session->staff_id;
    sale.terminal_id = request.session->terminal_id;
    sale.payload = std::string(request.body);
    if (!services.store.record_sale(sale, services.clock())) {
        return already;
    }
    return Reply::json(SOUP_STATUS_CREATED, {{"success", true},
                                             {"message", "Sale recorded."},
                                             {"data", {{"transaction_id", *transaction_id}}}});
}

}  // namespace tarvik::backoffice
