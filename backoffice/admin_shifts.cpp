// The shifts the terminals closed, each with the sales and refunds its
// terminal took while it was open: the figures its Z report printed.
#include <climits>
#include <ostream>

#include "sale_time.hpp"
#include "shop_views.hpp"

namespace tarvik::backoffice::admin {
namespace {

// Lists closed shifts as a table or as JSON, optionally for one day and one store. shift_summaries
// pairs a shift with the sale figures of its time, and one loop turns these pairs into both JSON
// records and table rows. The JSON is built for the text format too, because the cash movements
// printed under the table are read from it.
std::string text_or_dash(const std::optional<std::string> &value) { return value ? *value : "-"; }

}  // namespace

int run_shifts_list(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    // Without --date the range covers all time; with it, the range runs from the start of that day
    // to the start of the next.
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
    // Refused rather than answered with an empty table, which would look like a store without
    // shifts.
    if (store_id && !store->has_store(*store_id)) {
        throw AdminError("--store: no store " + std::to_string(*store_id) + " (see stores list)");
    }
    Json list = Json::array();
    std::vector<std::vector<std::string>> rows;
    for (const ShiftSummary &summary : shift_summaries(*store, from, to, store_id)) {
        const ShiftRecord &shift = summary.shift;
        const SaleFigures &figures = summary.figures;
        // Counted minus expected: 10050 against 10000 gives 50, shown as "Over" with 50 cents. The
        // word carries the sign, so the amount is printed without one, and an exact count gets no
        // word.
        const std::int64_t difference = shift.counted_cents - shift.expected_cents;
        list.push_back(shift_json(summary));
        // The cells must keep the order of the header passed to print_table below. A terminal
        // without a name is shown by its number.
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
    // Printed after the whole table, so each line repeats its shift's ID to say where it belongs.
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
