#pragma once
// Counts failed attempts per key (a staff member, a terminal, a client
// address or network's pairing codes) and locks the key out for a while after
// too many in a row. Each further lockout lasts twice as long as the one
// before, up to a cap; lockouts count within a day from the first, and a key
// may be held after so many of them until an administrator lifts it. The
// counts live in the database, so restarts and other back-office processes on
// the same database see them.

#include <cstdint>
#include <optional>
#include <string>

#include "store.hpp"

namespace tarvik::backoffice {

struct LimiterPolicy {
    int max_failures = 5;
    std::int64_t lockout_seconds = 60;
    std::int64_t max_lockout_seconds = 15 * 60;
    int held_after_lockouts = 0;  // lockouts in a day that hold the key; 0: never held
};

// Why a key may not try now.
struct LimiterWait {
    std::int64_t seconds = 0;  // until it may try again (0 while held)
    bool held = false;         // until an administrator lifts it
};

// The sign-in limiter's prefix and its key for a staff member, which
// `staff unlock` lifts.
inline constexpr const char *kPinLimiterPrefix = "pin:";
inline std::string staff_pin_key(std::int64_t staff_id) { return "staff:" + std::to_string(staff_id); }

class FailureLimiter {
public:
    static constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

    // `prefix` keeps this limiter's keys apart from another's in the table.
    FailureLimiter(Store &store, std::string prefix, LimiterPolicy policy)
        : store_(store), prefix_(std::move(prefix)), policy_(policy) {}

    // Why `key` may not try now, or nothing when it may.
    std::optional<LimiterWait> retry_after(const std::string &key, std::int64_t now);
    // Counts one failure; returns the lockout when it starts one.
    std::optional<LimiterWait> record_failure(const std::string &key, std::int64_t now);
    // Forgets the failures since the last lockout; the day's lockouts still count.
    void record_success(const std::string &key);
    // Forgets everything about `key`, a hold included.
    void lift(const std::string &key);
    void clear();

private:
    Store &store_;
    std::string prefix_;
    LimiterPolicy policy_;
};

}  // namespace tarvik::backoffice
