// What was sold: the sales as rows, and a day's end-of-day figures. Both read
// the same rows, with totals rounded to the cent, so a report's total is the
// sum of the exported sales of its day.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>

#include "sale_time.hpp"
#include "shop_views.hpp"

namespace tarvik::backoffice::admin {
namespace {

// Prints recorded sales as csv, json or text, and prints the end-of-day figures. The export turns
// its date options into a range of seconds, loads the rows with sales_between, drops the unflagged
// ones on request and hands the rest to one of three writers; the plain listing is that export
// with the format forced to text. The report gets finished figures from day_report and only lays
// them out. sale_figures does the adding up for a set of rows. Sums stay in whole cents until they
// are printed, while the amounts inside flag records are JSON numbers and go through amount_text.
std::string amount_text(const Json &value) {
    char text[64];
    // A value that is not a number, null included, prints as 0.00. A number too long for the
    // buffer is cut at 63 characters.
    std::snprintf(text, sizeof text, "%.2f", value.is_number() ? value.get<double>() : 0.0);
    return text;
}

// One recorded flag as a sentence, with the figures it was raised on.
std::string flag_text(const Json &flag) {
    // A record without a kind matches none of the cases below and ends up at the raw dump on the
    // last line.
    const std::string kind = flag.value("flag", "");
    const std::string product = "product " + std::to_string(flag.value("product_id", std::int64_t{0}));
    if (kind == "price_differs") {
        return "price differs: " + product + " sold at " + amount_text(flag["price"]) + ", catalogue " +
               amount_text(flag["catalogue_price"]);
    }
    if (kind == "over_stock") {
        // Quantities are dumped as JSON rather than passed to amount_text, so 3 stays "3" and 1.5
        // stays "1.5" without money decimals.
        return "over stock: " + product + " sold " + flag.value("quantity", Json(0)).dump() + ", " +
               flag.value("available_stock", Json(0)).dump() + " were in stock";
    }
    if (kind == "clock") {
        return "clock: the terminal's time of sale " + flag.value("sold_at", Json()).dump() +
               " was not believable; booked when received";
    }
    if (kind == "line_discount") {
        return "line discount: " + product + " discount " + amount_text(flag["discount"]) + " on a line of " +
               amount_text(flag["line_amount"]);
    }
    if (kind == "conflicting_copy") {
        return "conflicting copy: the terminal also sent other content under this transaction id; it is kept in"
               " the table sale_conflicts";
    }
    if (kind == "total") {
        return "total: " + amount_text(flag["total"]) + " where the lines, the order discount and the store's tax of " +
               flag.value("tax_rate", Json(0)).dump() + " come to " + amount_text(flag["expected"]);
    }
    if (kind == "refund_amount") {
        return "refund amount: paid back " + amount_text(flag["total"]) + " where the goods returned come to " +
               amount_text(flag["expected"]) + " of what their sale was paid";
    }
    if (kind == "approval") {
        // The reason only picks the closing clause. A missing or unfamiliar reason reads as a
        // token that does not check out.
        const std::string reason = flag.value("reason", "");
        const std::string why = reason == "missing"   ? "carried no approval token"
                                : reason == "reused"  ? "carried an approval token already used by another refund"
                                : reason == "expired" ? "carried an approval token given too long before the refund"
                                                      : "carried an approval token that does not check out";
        return "approval: the refund named staff " + flag.value("approved_by", Json()).dump() +
               " as its approver but " + why;
    }
    if (kind == "store") {
        return "store: the terminal chose store " + flag.value("store_id", Json()).dump() +
               ", which the business does not have; booked to the terminal's own store";
    }
    // A kind with no sentence here is still shown, as its JSON, so a new kind of flag is never
    // silently left out of the listing.
    return flag.dump();
}

// A tax rate as a percentage: "7.5%".
std::string rate_text(double rate) {
    // Four significant digits without trailing zeros: 0.075 gives "7.5%", 0.08875 gives "8.875%"
    // and 0.2 gives "20%".
    char text[32];
    std::snprintf(text, sizeof text, "%.4g%%", rate * 100);
    return text;
}

// "1 flagged of 2 sales", then per sale
// "2026-12-15T09:12:03+01:00  tx-1  total 2400.00 cash  Counter 1 / Amara Okafor" and its flags.
void print_listing(std::ostream &out, const std::vector<SaleRow> &rows, std::size_t of, bool flagged_only) {
    // The second number is the count before filtering, so it has to be passed in: rows holds only
    // what was kept.
    out << rows.size() << (flagged_only ? " flagged" : "") << " of " << of << " sales\n";
    for (const SaleRow &row : rows) {
        out << local_iso_time(row.sold_at) << "  " << row.transaction_id << "  total " << cents_text(row.total_cents)
            << " " << row.payment_method << "  " << row.terminal << " / " << row.staff << "\n";
        for (const Json &flag : row.flag_records) {
            out << "    " << flag_text(flag) << "\n";
        }
    }
}

}  // namespace

// Reads and checks the options first, so a wrong format or date fails before the database is
// opened.
int run_sales_export(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"csv", "json", "text"});
    const bool flagged_only = invocation.flag("--flagged");
    const auto from_date = invocation.option("--from");
    const auto to_date = invocation.option("--to");
    // A date left out becomes the lowest or highest possible time, which leaves the range open on
    // that side.
    const std::int64_t from = from_date ? local_day_start(*from_date, "--from") : INT64_MIN;
    const std::int64_t to = to_date ? next_day_start(local_day_start(*to_date, "--to")) : INT64_MAX;
    // The end is the start of the day after --to, so the --to day itself counts. With both dates
    // 2026-12-15 the range is that one day; with --to 2026-12-14 the end equals the start of the
    // 15th, and the equality is what catches it.
    if (from >= to) {
        throw AdminError("--to is before --from");
    }
    auto store = open_existing(invocation.db_path);
    std::vector<SaleRow> rows = store->sales_between(from, to);
    // Taken before the filter below removes rows; the text listing prints it after "of".
    const std::size_t in_range = rows.size();
    if (flagged_only) {
        std::erase_if(rows, [](const SaleRow &row) { return row.flag_records.empty(); });
    }
    if (format == "text") {
        print_listing(io.out, rows, in_range, flagged_only);
        return 0;
    }
    if (format == "csv") {
        io.out << sales_csv_header();
        for (const SaleRow &row : rows) {
            io.out << sale_csv_line(row);
        }
        return 0;
    }
    // Starts as an explicit array so that a range without sales prints [] and not null.
    Json list = Json::array();
    for (const SaleRow &row : rows) {
        list.push_back(sale_json(row));
    }
    io.out << list.dump(2) << "\n";
    return 0;
}

// Shares the whole export path, so date options, --flagged and errors behave the same in both
// commands.
int run_sales_listing(const Invocation &invocation, AdminIo &io) {
    // The caller's invocation is const, so the format is set on a copy. It replaces any --format
    // already there.
    Invocation as_export = invocation;
    as_export.options["--format"] = "text";
    return run_sales_export(as_export, io);
}

int run_report(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    const std::string &date = invocation.required("--date");
    local_day_start(date, "--date");  // a wrong date is refused before the database is opened
    // Left empty, it means all stores, both for day_report and for the heading.
    std::optional<std::int64_t> store_id;
    if (const auto store_option = invocation.option("--store")) {
        store_id = record_id(*store_option, "--store");
    }
    auto store = open_existing(invocation.db_path);
    // An unknown store is an error here; otherwise a mistyped number would look like a day without
    // sales.
    if (store_id && !store->has_store(*store_id)) {
        throw AdminError("--store: no store " + std::to_string(*store_id) + " (see stores list)");
    }
    const DayReport report = day_report(*store, date, "--date", store_id);
    const SaleFigures &figures = report.figures;
    if (format == "json") {
        io.out << report_json(report).dump(2) << "\n";
        return 0;
    }
    io.out << "Report for " << date << (store_id ? " (store " + std::to_string(*store_id) + ")" : " (all stores)")
           << "\n"
           << "Sales:         " << figures.sales << "\n"
           << "Items sold:    " << figures.items << "\n"
           << "Total:         " << cents_text(figures.gross) << "\n"
           << "Refunds:       " << figures.refund_count << ", " << cents_text(figures.refunds) << "\n"
           << "Net:           " << cents_text(figures.gross - figures.refunds) << "\n";
    for (const auto &[method, cents] : figures.by_payment) {
        io.out << "  " << method << ": " << cents_text(cents) << "\n";
    }
    // Weighed quantities are doubles kept per unit and shown with three decimals, so 1.5 prints as
    // "1.500".
    for (const auto &[unit, quantity] : report.weight) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", quantity);
        io.out << "Sold in " << unit << ": " << text << "\n";
    }
    io.out << "Tax:           " << cents_text(report.tax) << "\n";
    for (const auto &[rate, cents] : report.tax_by_rate) {
        io.out << "  " << rate_text(rate) << ": " << cents_text(cents) << "\n";
    }
    // The hint naming the next command appears only when there is something to look up; the two
    // lines after this one are left out altogether at zero.
    io.out << "Flagged sales: " << report.flagged << (report.flagged != 0 ? " (see: sales --flagged)" : "") << "\n";
    if (report.unproved_approvals != 0) {
        io.out << "Refunds approved without proof: " << report.unproved_approvals << " (see: sales --flagged)\n";
    }
    if (report.missing_receipts != 0) {
        io.out << "Missing receipts: " << report.missing_receipts << " (see: verify)\n";
    }
    io.out << "Shifts closed: " << report.shifts << "\n"
           << "Cash over/short: " << cents_text(report.cash_difference) << "\n";
    return 0;
}

// Adds up the rows in one pass and does no filtering, so the caller decides the period and store.
// A cash sale of 240000 cents and a cash refund of 40000 give gross 240000, refunds 40000 and
// 200000 under cash.
SaleFigures sale_figures(const std::vector<SaleRow> &rows) {
    SaleFigures figures;
    for (const SaleRow &row : rows) {
        if (row.is_refund) {
            figures.refund_count += 1;
            figures.refunds += row.total_cents;
            figures.items_returned += std::llround(row.items);
            // Refund totals are expected as positive amounts and taken off their payment method,
            // so the methods together add up to gross minus refunds. A method that only paid money
            // back ends below zero.
            figures.by_payment[row.payment_method] -= row.total_cents;
            // Keeps refunds out of the sales count, the gross and the discounts.
            continue;
        }
        figures.sales += 1;
        // Rounded per sale, before adding: two sales of 1.4 items count as 2, where rounding the
        // sum of 2.8 would give 3.
        figures.items += std::llround(row.items);
        figures.gross += row.total_cents;
        figures.discounts += row.discount_cents;
        figures.by_payment[row.payment_method] += row.total_cents;
    }
    return figures;
}

}  // namespace tarvik::backoffice::admin
