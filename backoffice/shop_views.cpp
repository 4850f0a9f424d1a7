/*
 * Turns rows read from the store into the figures and JSON or CSV entries that are shown to the
 * owner. day_report and shift_summaries do the querying and adding up; the JSON and CSV functions
 * only format what they are handed and never touch the store. Sales and refunds are counted
 * through sale_figures for a day and for a shift alike, so the two can be compared. Amounts stay
 * in whole cents until an entry is written, and a refund is kept apart from the gross and taken
 * off only in the net.
 */
#include "shop_views.hpp"

#include <algorithm>

#include "csv.hpp"
#include "sale_time.hpp"

namespace tarvik::backoffice::admin {
namespace {

// Joins the flags with single spaces so that they fit one CSV cell; no flags give an empty string.
std::string joined_flags(const std::vector<std::string> &flags) {
    std::string out;
    for (const std::string &flag : flags) {
        out += (out.empty() ? "" : " ") + flag;
    }
    return out;
}

// An absent value becomes JSON null, so the key stays in the entry. A zero or an empty string that
// is present is sent as it is.
Json optional_json(const std::optional<std::int64_t> &value) { return value ? Json(*value) : Json(); }
Json optional_json(const std::optional<std::string> &value) { return value ? Json(*value) : Json(); }

Json payments_json(const std::map<std::string, std::int64_t> &by_payment) {
    // Starting from an object makes a period without payments come out as {} and not as null.
    Json payments = Json::object();
    for (const auto &[method, cents] : by_payment) {
        payments[method] = cents_number(cents);
    }
    return payments;
}

}  // namespace

Json branch_json(const BranchRow &branch) {
    return {{"id", branch.id}, {"name", branch.name}, {"address", branch.address}, {"stores", branch.stores}};
}

// An empty phone or currency is treated like an absent one and sent as null. The tax rate is null
// only when absent, because a rate of 0 is a real value.
Json store_json(const StoreRow &store) {
    return {{"id", store.id},
            {"branch_id", store.branch_id},
            {"name", store.name},
            {"address", store.address},
            {"phone", store.phone && !store.phone->empty() ? Json(*store.phone) : Json()},
            {"currency", store.currency && !store.currency->empty() ? Json(*store.currency) : Json()},
            {"tax_rate", store.tax_rate ? Json(*store.tax_rate) : Json()}};
}

// The sales are read once, and the figures, flags and tax all come from that one list, so they
// describe the same set of rows. Shifts and measured goods are asked for over the same bounds.
DayReport day_report(Store &store, const std::string &date, const std::string &what,
                     std::optional<std::int64_t> store_id) {
    DayReport report;
    report.date = date;
    report.store_id = store_id;
    const std::int64_t from = local_day_start(date, what);
    const std::int64_t to = next_day_start(from);
    const std::vector<SaleRow> rows = store.sales_between(from, to, store_id);
    report.figures = sale_figures(rows);
    for (const SaleRow &row : rows) {
        // Counts sales, not flags: a sale with two flags adds 1.
        report.flagged += row.flags.empty() ? 0 : 1;
        // A sale counts once however many approval records it carries. A record without a "flag"
        // key reads as an empty string and does not match.
        report.unproved_approvals += std::any_of(row.flag_records.begin(), row.flag_records.end(),
                                                 [](const Json &flag) { return flag.value("flag", "") == "approval"; })
                                         ? 1
                                         : 0;
        // The tax of a refund is negated here, so 210 cents on a sale and 42 on a refund at the
        // same rate leave 168, both in the total and under that rate.
        const std::int64_t cents = row.is_refund ? -row.tax_cents : row.tax_cents;
        report.tax += cents;
        report.tax_by_rate[row.tax_rate] += cents;
    }
    // Gaps are looked up by terminal and without the day's bounds, so this figure is not limited
    // to receipts of the reported date. Only the count is used, hence the 0 for the ranges.
    for (const std::int64_t terminal : store.terminals_selling(store_id)) {
        report.missing_receipts += store.receipt_gaps(terminal, 0).missing_count;
    }
    const std::vector<ShiftRecord> shifts = store.shifts_between(from, to, store_id);
    report.shifts = shifts.size();
    for (const ShiftRecord &shift : shifts) {
        // Negative when the drawer was short: 50000 cents expected and 49500 counted gives -500.
        // Shifts are summed with their signs, so a surplus in one offsets a shortage in another.
        report.cash_difference += shift.counted_cents - shift.expected_cents;
    }
    report.weight = store.measured_between(from, to, store_id);
    return report;
}

// The total is before refunds and the net after them: 10000 cents of sales with 1200 refunded has
// a net of 8800.
Json figures_json(const SaleFigures &figures) {
    return {{"sales", figures.sales},
            {"items", figures.items},
            {"total", cents_number(figures.gross)},
            {"by_payment", payments_json(figures.by_payment)},
            {"refund_count", figures.refund_count},
            {"refunds", cents_number(figures.refunds)},
            {"net", cents_number(figures.gross - figures.refunds)}};
}

Json report_json(const DayReport &report) {
    Json measured = Json::object();
    for (const auto &[unit, quantity] : report.weight) {
        measured[unit] = quantity;
    }
    // Rates go out as a list of pairs because a JSON object could only hold them as text keys. The
    // map keeps them in ascending order.
    Json rates = Json::array();
    for (const auto &[rate, cents] : report.tax_by_rate) {
        rates.push_back({{"rate", rate}, {"tax", cents_number(cents)}});
    }
    const SaleFigures &figures = report.figures;
    return {{"date", report.date},
            {"sales", figures.sales},
            {"items", figures.items},
            {"total", cents_number(figures.gross)},
            {"by_payment", payments_json(figures.by_payment)},
            {"tax", {{"total", cents_number(report.tax)}, {"by_rate", rates}}},
            {"flagged", report.flagged},
            {"unproved_approvals", report.unproved_approvals},
            {"missing_receipts", report.missing_receipts},
            {"refund_count", figures.refund_count},
            {"refunds", cents_number(figures.refunds)},
            {"net", cents_number(figures.gross - figures.refunds)},
            {"shifts", report.shifts},
            {"cash_difference", cents_number(report.cash_difference)},
            {"weight", measured}};
}

Json receipts_json(const std::vector<TerminalReceipts> &terminals) {
    Json list = Json::array();
    for (const TerminalReceipts &t : terminals) {
        Json missing = Json::array();
        for (const auto &[from, to] : t.missing) {
            // A gap is sent as a two-number array with both ends included, so receipts 5 to 7
            // become [5, 7]. The dashboard writes out the single numbers instead.
            missing.push_back({from, to});
        }
        Json broken = Json::array();
        for (const BrokenLink &link : t.broken) {
            // The sequence alone is unique only within a terminal, so the full receipt number is
            // built from both.
            broken.push_back({{"sequence", link.sequence},
                              {"receipt", receipt_number(t.terminal_id, link.sequence)},
                              {"transaction_id", link.transaction_id}});
        }
        list.push_back({{"terminal_id", t.terminal_id},
                        {"terminal", t.terminal},
                        {"last_sequence", t.last_sequence},
                        {"missing_count", t.missing_count},
                        {"missing", missing},
                        {"repeats", t.repeats},
                        {"broken", broken}});
    }
    return list;
}

// Gaps alone do not make the result true: only a repeated receipt or a broken link does, and
// missing_count has to be looked at separately. An empty list gives false.
bool receipts_faulty(const std::vector<TerminalReceipts> &terminals) {
    bool faulty = false;
    for (const TerminalReceipts &t : terminals) {
        faulty = faulty || !t.repeats.empty() || !t.broken.empty();
    }
    return faulty;
}

// Selects the shifts by the given bounds and store, then queries the sales again for each shift
// over its own opening hours, so the cost grows with the number of shifts.
std::vector<ShiftSummary> shift_summaries(Store &store, std::int64_t from, std::int64_t to,
                                          std::optional<std::int64_t> store_id) {
    std::vector<ShiftSummary> out;
    for (ShiftRecord &shift : store.shifts_between(from, to, store_id)) {
        // What the terminal took while the shift was open, both ends included.
        std::vector<SaleRow> taken;
        // The upper bound is exclusive, so one second is added to keep a sale made in the closing
        // second: a shift from 1000 to 2000 asks for 1000 up to 2001. The query covers all
        // terminals, and the check below keeps only the shift's own.
        for (SaleRow &row : store.sales_between(shift.opened_at, shift.closed_at + 1)) {
            if (row.terminal_id == shift.terminal_id) {
                taken.push_back(std::move(row));
            }
        }
        // The shift can be moved from only here, after the loop has finished reading its times and
        // terminal.
        out.push_back({std::move(shift), sale_figures(taken)});
    }
    return out;
}

// Expected and counted cash come from the shift's own record, while the sales figures were worked
// out from the sales rows, so neither side is derived from the other. The opening and closing
// times are the record's texts, passed on unchanged.
Json shift_json(const ShiftSummary &summary) {
    const ShiftRecord &shift = summary.shift;
    const SaleFigures &figures = summary.figures;
    Json moves = Json::array();
    for (const CashMove &move : shift.cash_moves) {
        moves.push_back({{"type", move.type},
                         {"amount", cents_number(move.amount_cents)},
                         {"reason", move.reason},
                         {"at", move.at}});
    }
    return {{"id", shift.id},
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
            {"difference", cents_number(shift.counted_cents - shift.expected_cents)},
            {"first_sequence", optional_json(shift.first_sequence)},
            {"last_sequence", optional_json(shift.last_sequence)},
            {"first_receipt", optional_json(shift.first_receipt)},
            {"last_receipt", optional_json(shift.last_receipt)},
            {"sales", figures.sales},
            {"refund_count", figures.refund_count},
            {"gross", cents_number(figures.gross)},
            {"refunds", cents_number(figures.refunds)},
            {"net", cents_number(figures.gross - figures.refunds)},
            {"by_payment", payments_json(figures.by_payment)},
            {"cash_moves", moves}};
}

// The sequence is tested before it is read, since a sale may have none; callers use the empty
// string as it is in CSV, while sale_json writes null.
std::string receipt_of(const SaleRow &row) {
    return row.sequence ? receipt_number(row.terminal_id, *row.sequence) : "";
}

// Carries the same fields under the same names as the CSV. Where the CSV has an empty receipt
// cell, this has null, and refund_of is null for anything that is not a refund.
Json sale_json(const SaleRow &row) {
    return {{"transaction_id", row.transaction_id},
            {"sold_at", local_iso_time(row.sold_at)},
            {"received_at", local_iso_time(row.received_at)},
            {"terminal", row.terminal},
            {"store", row.store},
            {"staff", row.staff},
            {"payment_method", row.payment_method},
            {"total", cents_number(row.total_cents)},
            {"flags", row.flags},
            {"receipt", row.sequence ? Json(receipt_of(row)) : Json()},
            {"type", row.is_refund ? "refund" : "sale"},
            {"refund_of", row.is_refund ? Json(row.refund_of) : Json()}};
}

// The names must stay in the order in which sale_csv_line lists its fields, because nothing but
// position ties a cell to its heading.
std::string sales_csv_header() {
    return csv_line({"transaction_id", "sold_at", "received_at", "terminal", "store", "staff", "payment_method",
                     "total", "flags", "receipt", "type", "refund_of"});
}

// Every cell but the total is text, and names and ids come from terminals
// and staff: each goes through spreadsheet_text. The total is a number (a
// refund's "-12.00" included) and stays as it is.
std::string sale_csv_line(const SaleRow &row) {
    std::vector<std::string> fields{row.transaction_id,
                                    local_iso_time(row.sold_at),
                                    local_iso_time(row.received_at),
                                    row.terminal,
                                    row.store,
                                    row.staff,
                                    row.payment_method,
                                    cents_text(row.total_cents),
                                    joined_flags(row.flags),
                                    receipt_of(row),
                                    row.is_refund ? "refund" : "sale",
                                    row.refund_of};
    // Counted from 0, so the total is the eighth field. A column added before it must move this
    // index too; otherwise the total would be treated as text and the cell now at 7 would skip
    // spreadsheet_text.
    constexpr size_t kTotal = 7;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i != kTotal) {
            fields[i] = spreadsheet_text(std::move(fields[i]));
        }
    }
    return csv_line(fields);
}

}  // namespace tarvik::backoffice::admin
