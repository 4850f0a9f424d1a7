// The shifts the terminals closed, each with the sales and refunds its
// terminal took while it was open: the figures its Z report printed.
#include <climits>
#include <ostream>

#include "admin_command.hpp"
#include "sale_time.hpp"

namespace tarvik::backoffice::admin {
namespace {

Json optional_json(const std::optional<std::int64_t> &value) { return value ? Json(*value) : Json(); }
Json optional_json(const std::optional<std::string> &value) { return value ? Json(*value) : Json(); }

std::string text_or_dash(const std::optional<std::string> &value) { return value ? *value : "-"; }

}  // namespace

int run_shifts_list(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    std::int64_t from = INT64_MIN;
    std::int64_t to = INT64_MAX;
    if (const auto date = invocation.option("--date")) {
        from = local_day_start(*date, "--date");
        to = next_day_start(from);
    }
    std::optional<std::int64_t> store_id;
    if (const auto store_option = invocation.option("--store")) {
        store_id = record_id(*store_option, "--store");
    }
    auto store = open_existing(invocation.db_path);
    if (store_id && !store->has_store(*store_id)) {
        throw AdminError("--store: no store " + std::to_string(*store_id) + " (see stores list)");
    }
    Json list = Json::array();
    std::vector<std::vector<std::string>> rows;
    for (const ShiftRecord &shift : store->shifts_between(from, to, store_id)) {
        // What the terminal took while the shift was open, both ends included.
        std::vector<SaleRow> taken;
        for (SaleRow &row : store->sales_between(shift.opened_at, shift.closed_at + 1)) {
            if (row.terminal_id == shift.terminal_id) {
                taken.push_back(std::move(row));
            }
        }
        const SaleFigures figures = sale_figures(taken);
        const std::int64_t difference = shift.counted_cents - shift.expected_cents;
        Json moves = Json::array();
        for (const CashMove &move : shift.cash_moves) {
            moves.push_back({{"type", move.type},
                             {"amount", cents_number(move.amount_cents)},
                             {"reason", move.reason},
                             {"at", move.at}});
        }
        Json payments = Json::object();
        for (const auto &[method, cents] : figures.by_payment) {
            payments[method] = cents_number(cents);
        }
        list.push_back({{"id", shift.id},
                        {"terminal_id", shift.terminal_id},
                        {"terminal", shift.terminal},
                        {"store_id", optional_json(shift.store_id)},
                        {"opened_at", shift.opened_text},
                        {"closed_at", shift.closed_text},
                        {"opened_by", optional_json(shift.opened_by)},
                        {"closed_by", optional_json(shift.closed_by)},
                        {"float", cents_number(shift.float_cents)},
                        {"expected", cents_number(shift.expected_cents)},
                        {"counted", cents_number(shift.counted_cents)},
                        {"difference", cents_number(difference)},
                        {"first_sequence", optional_json(shift.first_sequence)},
                        {"last_sequence", optional_json(shift.last_sequence)},
                        {"first_receipt", optional_json(shift.first_receipt)},
                        {"last_receipt", optional_json(shift.last_receipt)},
                        {"sales", figures.sales},
                        {"refund_count", figures.refund_count},
                        {"gross", cents_number(figures.gross)},
                        {"refunds", cents_number(figures.refunds)},
                        {"net", cents_number(figures.gross - figures.refunds)},
                        {"by_payment", payments},
                        {"cash_moves", moves}});
        rows.push_back({shift.id, shift.terminal.empty() ? std::to_string(shift.terminal_id) : shift.terminal,
                        shift.opened_text, shift.closed_text, cents_text(shift.float_cents),
                        cents_text(shift.expected_cents), cents_text(shift.counted_cents),
                        (difference > 0   ? "Over "
                         : difference < 0 ? "Short "
                                          : "") +
                            cents_text(std::llabs(difference)),
                        text_or_dash(shift.first_receipt) + " .. " + text_or_dash(shift.last_receipt),
                        std::to_string(figures.sales) + "/" + std::to_string(figures.refund_count),
                        cents_text(figures.gross - figures.refunds)});
    }
    if (format == "json") {
        io.out << list.dump(2) << "\n";
        return 0;
    }
    print_table(io.out,
                {"ID", "TERMINAL", "OPENED", "CLOSED", "FLOAT", "EXPECTED", "COUNTED", "DIFFERENCE", "RECEIPTS",
                 "SALES/REFUNDS", "NET"},
                rows);
    for (const Json &shift : list) {
        for (const Json &move : shift["cash_moves"]) {
            io.out << "  " << shift["id"].get<std::string>() << " cash " << move["type"].get<std::string>() << " "
                   << move["amount"].dump() << " " << move["reason"].get<std::string>() << " ("
                   << move["at"].get<std::string>() << ")\n";
        }
    }
    return 0;
}

}  // namespace tarvik::backoffice::admin
