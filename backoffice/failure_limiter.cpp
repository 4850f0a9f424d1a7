/*
 * Keeps one stored count per prefixed key. retry_after just reads it, while record_failure adds a
 * failure and may start a lockout or a hold, all in one transaction. Callers pass the time
 * themselves, in seconds, and must use the same clock for both.
 */
#include "failure_limiter.hpp"

#include <algorithm>

namespace tarvik::backoffice {

std::optional<LimiterWait> FailureLimiter::retry_after(const std::string &key, std::int64_t now) {
    const auto count = store_.failure_count(prefix_ + key);
    if (count && count->held) {
        return LimiterWait{0, true};
    }
    if (!count || count->locked_until <= now) {
        return std::nullopt;
    }
    return LimiterWait{count->locked_until - now, false};
}

std::optional<LimiterWait> FailureLimiter::record_failure(const std::string &key, std::int64_t now) {
    Store::Transaction transaction(store_);
    // Counted in the database in one statement, which also keeps the row
    // locked until this transaction ends.
    FailureCount count = store_.add_failure(prefix_ + key, now);
    // A new day starts with this failure as its first. A hold is not reset here.
    if (now - count.window_start >= kDaySeconds) {
        count.failures = 1;
        count.lockouts = 0;
        count.window_start = now;
    }
    std::optional<LimiterWait> lockout;
    if (count.failures >= policy_.max_failures) {
        count.failures = 0;
        // With the default policy the lockouts last 60, 120, 240, 480 and then 900 seconds, as 960
        // exceeds the cap. Limiting the doublings to 20 keeps the shift from overflowing for
        // ordinary lockout lengths.
        const int doublings = std::min(count.lockouts, 20);
        count.lockouts += 1;
        const std::int64_t seconds = std::min(policy_.lockout_seconds << doublings, policy_.max_lockout_seconds);
        count.locked_until = now + seconds;
        count.held = count.held || (policy_.held_after_lockouts > 0 && count.lockouts >= policy_.held_after_lockouts);
        lockout = LimiterWait{count.held ? 0 : seconds, count.held};
    }
    store_.set_failure_count(prefix_ + key, count);
    transaction.commit();
    return lockout;
}

void FailureLimiter::record_success(const std::string &key) { store_.clear_failures(prefix_ + key); }

void FailureLimiter::lift(const std::string &key) { store_.clear_failure_count(prefix_ + key); }

void FailureLimiter::clear() { store_.clear_failure_counts(prefix_); }

}  // namespace tarvik::backoffice
