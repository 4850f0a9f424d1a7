#pragma once
// Counts failed attempts per key (a staff member's PIN, a client address's
// pairing codes) and locks the key out for a while after too many in a row.
// Each further lockout lasts twice as long as the one before, up to a cap.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvik::backoffice {

class FailureLimiter {
public:
    FailureLimiter(int max_failures, std::int64_t lockout_seconds, std::int64_t max_lockout_seconds)
        : max_failures_(max_failures), lockout_(lockout_seconds), max_lockout_(max_lockout_seconds) {}

    // Seconds until `key` may try again, or nothing when it may try now.
    std::optional<std::int64_t> retry_after(const std::string &key, std::int64_t now) const;
    // Counts one failure; returns the new lockout in seconds when it starts one.
    std::optional<std::int64_t> record_failure(const std::string &key, std::int64_t now);
    void record_success(const std::string &key);
    void clear() { entries_.clear(); }

private:
    struct Entry {
        int failures = 0;
        int lockouts = 0;
        std::int64_t locked_until = 0;
    };
    int max_failures_;
    std::int64_t lockout_;
    std::int64_t max_lockout_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tarvik::backoffice
