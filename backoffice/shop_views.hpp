#pragma once
// What the commands print and the owner's page shows, as data: the branches
// and stores, the day's report, the receipts check, the shifts, the sales rows. The command line
// prints these and the page's routes send them, so both say the same.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "admin_command.hpp"
#include "receipt_numbers.hpp"
#include "store.hpp"

namespace tarvik::backoffice::admin {

// A branch with how many stores it holds, and a store, as `branches list` and
// `stores list` write them with --format json (the label layouts aside).
Json branch_json(const BranchRow &branch);
Json store_json(const StoreRow &store);

// A day's end-of-day figures, of one store or all.
struct DayReport {
    std::string date;
    std::optional<std::int64_t> store_id;
    SaleFigures figures;
    std::int64_t flagged = 0;
    // Refunds whose approval could not be proved.
    std::int64_t unproved_approvals = 0;
    // A refund pays its tax back: it counts against the rate's figure.
    std::int64_t tax = 0;
    std::map<double, std::int64_t> tax_by_rate;
    // Receipts the store's terminals numbered that the back office lacks.
    std::int64_t missing_receipts = 0;
    std::size_t shifts = 0;
    std::int64_t cash_difference = 0;
    std::map<std::string, double> weight;  // weighed and measured goods sold, by unit
};

// `date` as YYYY-MM-DD (`what` names it in the refusal); the store must exist.
DayReport day_report(Store &store, const std::string &date, const std::string &what,
                     std::optional<std::int64_t> store_id);
// The figures of `report --format json`.
Json report_json(const DayReport &report);
// Sales and refunds as the report counts them, for a figure of its own.
Json figures_json(const SaleFigures &figures);

// `verify --format json`, and whether a receipt is repeated or changed.
Json receipts_json(const std::vector<TerminalReceipts> &terminals);
bool receipts_faulty(const std::vector<TerminalReceipts> &terminals);

// A closed shift with what its terminal took while it was open.
struct ShiftSummary {
    ShiftRecord shift;
    SaleFigures figures;
};
std::vector<ShiftSummary> shift_summaries(Store &store, std::int64_t from, std::int64_t to,
                                          std::optional<std::int64_t> store_id);
// One entry of `shifts list --format json`.
Json shift_json(const ShiftSummary &summary);

// A sale as `sales export` writes it: a JSON entry, and a CSV line under its header.
Json sale_json(const SaleRow &row);
std::string sales_csv_header();
std::string sale_csv_line(const SaleRow &row);
// The receipt number the terminal printed, or "" for a sale it did not number.
std::string receipt_of(const SaleRow &row);

}  // namespace tarvik::backoffice::admin

namespace tarvik::backoffice::admin {

// The owner's dashboard for the day `date` (YYYY-MM-DD; `now`'s local day
// when empty), of one store or all: the day and the same weekday a week
// before as the report counts them, the day by hour, the 30 days to it, its
// best sellers, low stock, the terminals and the receipts missing.
Json dashboard(Store &store, const std::string &date, std::optional<std::int64_t> store_id, std::int64_t now);

// A terminal not seen for longer than this is shown as stale.
inline constexpr std::int64_t kStaleTerminalSeconds = 10 * 60;

}  // namespace tarvik::backoffice::admin
