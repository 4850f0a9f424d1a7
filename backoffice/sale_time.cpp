/*
 * Turns a terminal's time of sale into the time a sale is booked at, and formats Unix seconds as
 * local text. book_sale parses through parse_offset_time and compares in microseconds, so the
 * limits apply before the fraction is dropped. The two formatters depend on the time zone of the
 * server's process.
 */
#include "sale_time.hpp"

#include <glib.h>

namespace tarvik::backoffice {

std::optional<std::int64_t> parse_offset_time(const std::string &text) {
    // GLib reads a time without an offset as local time; a terminal's time
    // means nothing without its offset, so one is required here.
    const auto t = text.find_first_of("Tt ");
    if (t == std::string::npos || text.size() > 64) {
        return std::nullopt;
    }
    const char last = text.back();
    const bool zulu = last == 'Z' || last == 'z';
    // The search for a sign starts at the time part, because the date has hyphens of its own:
    // "2026-12-15T18:04:05" is refused.
    if (!zulu && text.find_first_of("+-", t) == std::string::npos) {
        return std::nullopt;
    }
    g_autoptr(GDateTime) time = g_date_time_new_from_iso8601(text.c_str(), nullptr);
    if (time == nullptr) {
        return std::nullopt;
    }
    return g_date_time_to_unix(time) * G_USEC_PER_SEC + g_date_time_get_microsecond(time);
}

SaleBooking book_sale(const Json &sold_at, std::int64_t now) {
    // A terminal that sends no time is not flagged; a value that is present but unusable is.
    if (sold_at.is_null()) {
        return {now, false};
    }
    const auto micros = sold_at.is_string() ? parse_offset_time(sold_at.get<std::string>()) : std::nullopt;
    const std::int64_t now_micros = now * G_USEC_PER_SEC;
    // Both limits are inclusive: exactly 300 seconds ahead is taken, one microsecond more is not.
    if (!micros || *micros > now_micros + kSaleTimeAheadSeconds * G_USEC_PER_SEC ||
        *micros < now_micros - kSaleTimeBackSeconds * G_USEC_PER_SEC) {
        return {now, true};
    }
    // Whole seconds, rounded down (also before 1970, where division would round up).
    const std::int64_t seconds = *micros / G_USEC_PER_SEC - (*micros % G_USEC_PER_SEC < 0 ? 1 : 0);
    return {seconds, false};
}

std::string local_iso_time(std::int64_t seconds) {
    g_autoptr(GDateTime) time = g_date_time_new_from_unix_local(seconds);
    g_autofree char *text = time != nullptr ? g_date_time_format(time, "%Y-%m-%dT%H:%M:%S%:z") : nullptr;
    // A moment GLib cannot represent falls back to the plain number, while local_date returns an
    // empty string.
    return text != nullptr ? text : std::to_string(seconds);
}

std::string local_date(std::int64_t seconds) {
    g_autoptr(GDateTime) time = g_date_time_new_from_unix_local(seconds);
    g_autofree char *text = time != nullptr ? g_date_time_format(time, "%Y-%m-%d") : nullptr;
    return text != nullptr ? text : std::string();
}

}  // namespace tarvik::backoffice
