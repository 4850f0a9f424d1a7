#pragma once
// The cash drawer's openings, counted and written down with their cause.
// One line per opening is appended to <data dir>/drawer.log:
//
//   2026-03-14T09:26:53Z<TAB>sale<TAB>4f0c2a7e-...<TAB>17
//
// the time (UTC), the cause, the sale ("-" when none) and the number of
// openings the log holds with this one. The page names the cause: "sale"
// (the receipt at the end of a cash sale), "reprint" ("Print Receipt" for a
// sale whose drawer has not opened yet), "open-drawer" (the action without
// a sale); a new cause needs no change here, any short lower-case word is
// taken as it is. A sale's drawer opens once: the log remembers the sales it
// opened for, also across a restart.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvik {

inline constexpr std::string_view drawer_cause_sale = "sale";
inline constexpr std::string_view drawer_cause_reprint = "reprint";
inline constexpr std::string_view drawer_cause_action = "open-drawer";

// The cause as the log writes it: 1 to 24 of a-z, 0-9 and "-"; anything
// else (a page from before causes sends none) is "unknown".
std::string drawer_cause(std::string_view from_page);

// A sale id as the log writes it: 1 to 64 of letters, digits and ".:_-";
// anything else is no sale ("").
std::string drawer_sale(std::string_view from_page);

std::string drawer_log_path(const std::string &data_dir);

class DrawerLog {
public:
    // An empty path counts without writing. An existing log is read for its
    // count and the sales it opened for.
    explicit DrawerLog(std::string path = {});

    // Whether the drawer has opened for sale (never for "").
    bool opened_for(std::string_view sale) const;

    // Records one opening at unix_seconds and returns the log's count with
    // it. A line that cannot be written is reported with g_warning; the
    // opening is still counted.
    std::size_t record(std::string_view cause, std::string_view sale, std::int64_t unix_seconds);

    std::size_t total() const;
    // Openings with this cause since the shell started.
    std::size_t count(std::string_view cause) const;

private:
    void remember(std::string sale);

    const std::string path_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t, std::less<>> counts_;
    std::deque<std::string> recent_sales_;  // newest last, bounded
};

}  // namespace tarvik
