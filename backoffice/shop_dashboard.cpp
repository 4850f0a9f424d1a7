// The owner's dashboard: the day's figures by the report's own rule, and the
// hours and days around it grouped by the database, so that a year of sales
// costs no more than the days shown.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "money.hpp"
#include "sale_time.hpp"
#include "shop_views.hpp"

namespace tarvik::backoffice::admin {
namespace {

// The shown day is one of the 30: the loop in dashboard counts back from 29 to 0, so the oldest
// entry is 29 days before it.
constexpr int kDays = 30;
constexpr std::size_t kTopProducts = 10;
constexpr std::int64_t kLowStockShown = 50;
// Limits the receipt numbers listed for one terminal, not the count sent beside them.
constexpr std::int64_t kMissingShown = 100;

std::string local_date(GDateTime *time) {
    // The text is copied into the returned string before g_autofree releases it.
    g_autofree char *text = g_date_time_format(time, "%Y-%m-%d");
    return text;
}

// The local day `days` after the one starting at `day_start`, as its date.
std::string date_after(std::int64_t day_start, int days) {
    // Moves by calendar days in local time, not by multiples of 86400 seconds, so a day of 23 or
    // 25 hours still counts as one. A negative count goes back.
    g_autoptr(GDateTime) start = g_date_time_new_from_unix_local(day_start);
    g_autoptr(GDateTime) moved = g_date_time_add_days(start, days);
    return local_date(moved);
}

// The starts of the local hours of the day, then the next day's start. An
// hour the clock skips (spring) is empty; one it repeats (autumn) holds both.
std::vector<std::int64_t> hour_bounds(std::int64_t day_start) {
    g_autoptr(GDateTime) start = g_date_time_new_from_unix_local(day_start);
    std::vector<std::int64_t> bounds;
    for (int hour = 0; hour < 24; ++hour) {
        g_autoptr(GDateTime) at = g_date_time_new_local(g_date_time_get_year(start), g_date_time_get_month(start),
                                                        g_date_time_get_day_of_month(start), hour, 0, 0);
        // A null time falls back to the day's start, which the next line lifts to the previous
        // bound, leaving an hour of no length. The first bound is the day's start itself, and the
        // maximum keeps the list from ever stepping backwards.
        const std::int64_t unix = at != nullptr ? g_date_time_to_unix(at) : day_start;
        bounds.push_back(bounds.empty() ? day_start : std::max(unix, bounds.back()));
    }
    // The closing bound makes 25 bounds for 24 hours.
    bounds.push_back(std::max(next_day_start(day_start), bounds.back()));
    return bounds;
}

// The end is asked of next_day_start instead of adding 24 hours, so days on which the clocks
// change are counted whole.
Json day_figures(Store &store, std::int64_t day_start, std::optional<std::int64_t> store_id) {
    const SaleFigures figures = sale_figures(store.sales_between(day_start, next_day_start(day_start), store_id));
    // The three methods start at zero so that their keys are present even on a day without sales;
    // another method found in the figures adds its own key.
    Json payments = {{"cash", 0}, {"card", 0}, {"qr", 0}};
    for (const auto &[method, cents] : figures.by_payment) {
        payments[method] = cents_number(cents);
    }
    // The average is of sales before refunds, in whole cents: 1000 cents over 3 sales gives 333. A
    // day without sales gives 0 instead of a division by zero.
    const std::int64_t average =
        figures.sales == 0 ? 0
                           : round_half_away(static_cast<double>(figures.gross) / static_cast<double>(figures.sales));
    return {{"sales", figures.sales},
            {"items", figures.items},
            {"total", cents_number(figures.gross)},
            {"average", cents_number(average)},
            {"refunds", cents_number(figures.refunds)},
            {"refund_count", figures.refund_count},
            {"by_payment", payments}};
}

// Adds up the day's lines by product id, so a product renamed during the day stays one entry, then
// ranks by money taken, not by quantity.
Json top_products(Store &store, std::int64_t day_start, std::optional<std::int64_t> store_id) {
    struct Sold {
        std::string code;
        std::string name;
        double quantity = 0;
        std::int64_t cents = 0;
    };
    std::map<std::int64_t, Sold> by_product;
    for (const SaleLineRow &line : store.sold_lines(day_start, next_day_start(day_start), store_id)) {
        Sold &sold = by_product[line.product_id];
        // Each line overwrites the code and name, so the last line read for a product decides what
        // is shown.
        sold.code = line.code;
        sold.name = line.name;
        sold.quantity += line.quantity;
        // Money is added line by line in whole cents, never worked out from the summed quantity.
        sold.cents += line_cents(line.money());
    }
    std::vector<std::pair<std::int64_t, Sold>> ranked(by_product.begin(), by_product.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.second.cents != b.second.cents) {
            return a.second.cents > b.second.cents;
        }
        // The id settles ties; without it, products with equal takings could change places, and
        // which of them makes the cut would be left to the sort.
        return a.first < b.first;
    });
    Json list = Json::array();
    for (std::size_t i = 0; i < ranked.size() && i < kTopProducts; ++i) {
        const auto &[id, sold] = ranked[i];
        // The quantity is a sum of doubles, so it is rounded to three decimals: 0.1 + 0.2 is held
        // as 0.30000000000000004 and goes out as 0.3.
        list.push_back({{"product_id", id},
                        {"code", sold.code},
                        {"name", sold.name},
                        {"quantity", std::round(sold.quantity * 1000) / 1000},
                        {"total", cents_number(sold.cents)}});
    }
    return list;
}

}  // namespace

Json dashboard(Store &store, const std::string &date, std::optional<std::int64_t> store_id, std::int64_t now) {
    std::string day = date;
    if (day.empty()) {
        g_autoptr(GDateTime) today = g_date_time_new_from_unix_local(now);
        day = local_date(today);
    }
    // The other periods are derived from this start, so the date has to be read before anything is
    // queried.
    const std::int64_t day_start = local_day_start(day, "date");
    // The comparison day is found by date and then given its own local start, which stays right
    // when the clocks changed during the week.
    const std::string compare_date = date_after(day_start, -7);
    const std::int64_t compare_start = local_day_start(compare_date, "date");

    Json hourly = Json::array();
    const std::vector<PeriodTotals> hours = store.sale_totals(hour_bounds(day_start), store_id);
    // The index is the local hour only because hour_bounds keeps a slot for an hour the clock
    // skips.
    for (std::size_t hour = 0; hour < hours.size(); ++hour) {
        hourly.push_back(
            {{"hour", hour}, {"sales", hours[hour].sales}, {"total", cents_number(hours[hour].total_cents)}});
    }

    std::vector<std::int64_t> day_bounds;
    std::vector<std::string> dates;
    // Runs from the oldest day to the shown one. Dates and bounds are pushed in pairs, so dates[i]
    // names the period that starts at day_bounds[i]; the bound added after the loop closes the
    // last day and has no date, giving 31 bounds for 30 dates.
    for (int back = kDays - 1; back >= 0; --back) {
        dates.push_back(date_after(day_start, -back));
        day_bounds.push_back(local_day_start(dates.back(), "date"));
    }
    day_bounds.push_back(next_day_start(day_start));
    Json daily = Json::array();
    const std::vector<PeriodTotals> days = store.sale_totals(day_bounds, store_id);
    for (std::size_t i = 0; i < days.size(); ++i) {
        daily.push_back({{"date", dates[i]}, {"sales", days[i].sales}, {"total", cents_number(days[i].total_cents)}});
    }

    Json low = Json::array();
    for (const LowStock &product : store.low_stock(kLowStockShown)) {
        low.push_back({{"product_id", product.product_id},
                       {"code", product.code},
                       {"name", product.name},
                       {"stock", product.stock},
                       {"low_stock", product.low_stock}});
    }

    Json terminals = Json::array();
    for (const TerminalRow &terminal : store.terminals_listing()) {
        if (terminal.revoked_at || (store_id && terminal.store_id != store_id)) {
            continue;
        }
        // A last_seen of zero or less is sent as null and counts as stale. Otherwise the limit
        // itself is still fresh: 600 seconds ago is not stale, 601 is.
        terminals.push_back({{"id", terminal.id},
                             {"name", terminal.name},
                             {"store", terminal.store},
                             {"last_seen", terminal.last_seen > 0 ? Json(local_iso_time(terminal.last_seen)) : Json()},
                             {"stale", terminal.last_seen <= 0 || now - terminal.last_seen > kStaleTerminalSeconds}});
    }

    // The receipts verify finds missing, as kept while the sales arrived:
    // a few rows per terminal, however many sales it has made.
    Json missing = Json::array();
    for (const std::int64_t terminal : store.terminals_selling(store_id)) {
        const ReceiptGaps gaps = store.receipt_gaps(terminal, kMissingShown);
        if (gaps.missing_count == 0) {
            continue;
        }
        Json numbers = Json::array();
        for (const auto &[from, to] : gaps.missing) {
            // Ranges include both ends, and the limit runs across all of a terminal's ranges. With
            // 5 to 7 and 120 to 300 missing, the list holds 5, 6, 7 and 120 to 216, which makes
            // 100, while the count says 184.
            for (std::int64_t n = from; n <= to && static_cast<std::int64_t>(numbers.size()) < kMissingShown; ++n) {
                numbers.push_back(n);
            }
        }
        // If the terminal's row is not found, its gaps are still reported, under an empty name.
        missing.push_back({{"terminal", store.terminal_by_id(terminal).value_or(Terminal{terminal, ""}).name},
                           {"terminal_id", terminal},
                           {"missing", numbers},
                           {"count", gaps.missing_count}});
    }

    // The "today" figures are those of the requested day, which need not be the day of now. Both
    // days go through day_figures, so they are counted alike.
    return {{"date", day},
            {"compare_date", compare_date},
            {"today", day_figures(store, day_start, store_id)},
            {"week_before", day_figures(store, compare_start, store_id)},
            {"hourly", hourly},
            {"daily", daily},
            {"top_products", top_products(store, day_start, store_id)},
            {"low_stock", low},
            {"terminals", terminals},
            {"missing_receipts", missing}};
}

}  // namespace tarvik::backoffice::admin
