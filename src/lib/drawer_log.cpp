/*
 * Records each cash drawer opening in memory and, when a path is given, as a tab-separated line in
 * a log file. The constructor reads an existing log back, so the total and the recently seen sales
 * survive a restart. drawer_cause and drawer_sale reduce the page's text to short words without
 * tabs or line breaks, which record needs because it writes its arguments as they are. One mutex
 * guards the counters and the sale list after construction.
 */
#include "drawer_log.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvik {
namespace {

// Enough to know every sale of a long day; older ones are past reprinting.
constexpr std::size_t remembered_sales = 2000;

// Empty text fails, so each caller's fallback covers it too.
bool all_of(std::string_view text, std::size_t longest, bool (*allowed)(char)) {
    return !text.empty() && text.size() <= longest && std::all_of(text.begin(), text.end(), allowed);
}

}  // namespace

std::string drawer_cause(std::string_view from_page) {
    const auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
    return all_of(from_page, 24, word) ? std::string(from_page) : std::string("unknown");
}

std::string drawer_sale(std::string_view from_page) {
    const auto id = [](char c) { return g_ascii_isalnum(c) || c == '.' || c == ':' || c == '_' || c == '-'; };
    return all_of(from_page, 64, id) ? std::string(from_page) : std::string();
}

std::string drawer_log_path(const std::string &data_dir) {
    g_autofree gchar *path = g_build_filename(data_dir.c_str(), "drawer.log", nullptr);
    return path;
}

// The total is the number of four-field lines, not the number stored in the last field. The counts
// per cause are not rebuilt, so count covers this run while total covers the log as well.
DrawerLog::DrawerLog(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    g_autofree gchar *text = nullptr;
    if (!g_file_get_contents(path_.c_str(), &text, nullptr, nullptr)) return;  // none yet
    g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
    for (gchar **line = lines; *line != nullptr; ++line) {
        g_auto(GStrv) fields = g_strsplit(*line, "\t", 4);
        // Also skips the empty piece after the final line break.
        if (g_strv_length(fields) != 4) continue;
        ++total_;
        if (std::string_view(fields[2]) != "-") remember(fields[2]);
    }
}

// Takes no lock: record calls it with the mutex held, and the constructor before the object is
// shared. When the list exceeds its limit, the oldest sale goes.
void DrawerLog::remember(std::string sale) {
    recent_sales_.push_back(std::move(sale));
    if (recent_sales_.size() > remembered_sales) recent_sales_.pop_front();
}

bool DrawerLog::opened_for(std::string_view sale) const {
    if (sale.empty()) return false;
    const std::lock_guard lock(mutex_);
    return std::find(recent_sales_.begin(), recent_sales_.end(), sale) != recent_sales_.end();
}

// Memory is updated before the file, so an opening whose write fails is still counted, remembered
// and numbered.
std::size_t DrawerLog::record(std::string_view cause, std::string_view sale, std::int64_t unix_seconds) {
    const std::lock_guard lock(mutex_);
    const std::size_t number = ++total_;
    ++counts_[std::string(cause)];
    if (!sale.empty()) remember(std::string(sale));
    if (path_.empty()) return number;

    g_autoptr(GDateTime) time = g_date_time_new_from_unix_utc(unix_seconds);
    // A time GLib cannot represent becomes "-", which keeps the line at four fields.
    g_autofree gchar *when = time != nullptr ? g_date_time_format(time, "%Y-%m-%dT%H:%M:%SZ") : g_strdup("-");
    const std::string line = std::string(when) + "\t" + std::string(cause) + "\t" +
                             (sale.empty() ? std::string("-") : std::string(sale)) + "\t" + std::to_string(number) +
                             "\n";
    // One append per line: a line is never split by another writer.
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A partial write counts as a failure.
    const bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved first because close may change errno before the warning uses it.
    const int saved = errno;
    if (fd >= 0) close(fd);
    if (!written) g_warning("the drawer opening could not be written to %s: %s", path_.c_str(), g_strerror(saved));
    g_info("cash drawer opened (%.*s), %zu in the log", static_cast<int>(cause.size()), cause.data(), number);
    return number;
}

std::size_t DrawerLog::total() const {
    const std::lock_guard lock(mutex_);
    return total_;
}

std::size_t DrawerLog::count(std::string_view cause) const {
    const std::lock_guard lock(mutex_);
    const auto found = counts_.find(cause);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace tarvik
