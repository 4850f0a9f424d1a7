#pragma once
// Counts failed attempts per key (a staff member at a terminal, a terminal, a
// client address's pairing codes) and locks the key out for a while after too
// many in a row. Each further lockout lasts twice as long as the one before,
// up to a cap. The counts live in the database, so a restart keeps them.

#include <cstdint>
#include <optional>
#include <string>

#include "store.hpp"

namespace tarvik::backoffice {

class FailureLimiter {
public:
    // `prefix` keeps this limiter's keys apart from another's in the table.
    FailureLimiter(Store &store, std::string prefix, int max_failures, std::int64_t lockout_seconds,
                   std::int64_t max_lockout_seconds)
        : store_(store),
          prefix_(std::move(prefix)),
          max_failures_(max_failures),
          lockout_(lockout_seconds),
          max_lockout_(max_lockout_seconds) {}

    // Seconds until `key` may try again, or nothing when it may try now.
    std::optional<std::int64_t> retry_after(const std::string &key, std::int64_t now);
    // Counts one failure; returns the new lockout in seconds when it starts one.
    std::optional<std::int64_t> record_failure(const std::string &key, std::int64_t now);
    void record_success(const std::string &key);
    void clear();

private:
    Store &store_;
    std::string prefix_;
    int max_failures_;
    std::int64_t lockout_;
    std::int64_t max_lockout_;
};

}  // namespace tarvik::backoffice
