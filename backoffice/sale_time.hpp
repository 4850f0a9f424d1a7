#pragma once
// When a sale is booked: at the time the terminal took it, when that time is
// believable, else at the time the server received it.

#include <cstdint>
#include <optional>
#include <string>

#include "store.hpp"

namespace tarvik::backoffice {

// How far ahead of the server's clock, and how far back, a time of sale is taken.
constexpr std::int64_t kSaleTimeAheadSeconds = 5 * 60;
constexpr std::int64_t kSaleTimeBackSeconds = 30 * 24 * 60 * 60;

struct SaleBooking {
    std::int64_t sold_at = 0;  // Unix seconds
    bool clock_flag = false;   // the terminal's time was not taken
};

// An ISO 8601 time with its offset ("2026-12-15T18:04:05.123+01:00" or "...Z"),
// in Unix microseconds; nothing for text without an offset or not a time.
std::optional<std::int64_t> parse_offset_time(const std::string &text);

// `sold_at`: the field as the sale carries it (null or absent when the
// terminal does not send one); `now`: the server's clock in Unix seconds.
SaleBooking book_sale(const Json &sold_at, std::int64_t now);

// Unix seconds as local time with its offset, e.g. "2026-12-15T18:04:05+01:00".
std::string local_iso_time(std::int64_t seconds);

// The local day of Unix seconds, "2026-12-15": the days `report --date`
// and the owner page's screens count in.
std::string local_date(std::int64_t seconds);

}  // namespace tarvik::backoffice
