/*
 * Decides from stored counts whether a key is locked out and for how long. Ask retry_after before
 * an attempt, then report its outcome; all `now` values must be seconds from the same clock.
 */
#include "failure_limiter.hpp"

#include <algorithm>

namespace tarvik::backoffice {

std::optional<std::int64_t> FailureLimiter::retry_after(const std::string &key, std::int64_t now) {
    const auto count = store_.failure_count(prefix_ + key);
    if (!count || count->locked_until <= now) {
        return std::nullopt;
    }
    return count->locked_until - now;
}

std::optional<std::int64_t> FailureLimiter::record_failure(const std::string &key, std::int64_t now) {
    FailureCount count = store_.failure_count(prefix_ + key).value_or(FailureCount{});
    std::optional<std::int64_t> lockout;
    if (++count.failures >= max_failures_) {
        count.failures = 0;
        // With a lockout of 30 and a cap of 300, lockouts last 30, 60, 120, 240, then 300;
        // limiting the doublings bounds the shift.
        const int doublings = std::min(count.lockouts, 20);
        count.lockouts += 1;
        lockout = std::min(lockout_ << doublings, max_lockout_);
        count.locked_until = now + *lockout;
    }
    store_.set_failure_count(prefix_ + key, count);
    return lockout;
}

void FailureLimiter::record_success(const std::string &key) { store_.clear_failure_count(prefix_ + key); }

void FailureLimiter::clear() { store_.clear_failure_counts(prefix_); }

}  // namespace tarvik::backoffice
