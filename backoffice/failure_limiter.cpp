#include "failure_limiter.hpp"

#include <algorithm>

namespace tarvik::backoffice {

std::optional<std::int64_t> FailureLimiter::retry_after(const std::string &key, std::int64_t now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.locked_until <= now) {
        return std::nullopt;
    }
    return found->second.locked_until - now;
}

std::optional<std::int64_t> FailureLimiter::record_failure(const std::string &key, std::int64_t now) {
    Entry &entry = entries_[key];
    if (++entry.failures < max_failures_) {
        return std::nullopt;
    }
    entry.failures = 0;
    const int doublings = std::min(entry.lockouts, 20);
    entry.lockouts += 1;
    const std::int64_t seconds = std::min(lockout_ << doublings, max_lockout_);
    entry.locked_until = now + seconds;
    return seconds;
}

void FailureLimiter::record_success(const std::string &key) { entries_.erase(key); }

}  // namespace tarvik::backoffice
