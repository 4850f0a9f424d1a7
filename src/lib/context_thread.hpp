#pragma once
// Builds the application context on a short-lived thread with an 8 MiB stack.

#include "app_context.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tarvik {

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct ThreadStartFailed {
    int error_number;
};
struct ContextBuildFailed {};

using ContextResult = std::variant<AppContext, ThreadStartFailed, ContextBuildFailed>;

// Runs build on a new thread (stack of context_thread_stack bytes) and waits
// for it. The builder is a parameter so a failing build can be tested.
ContextResult build_context_on_thread(AppContext (*build)() = build_app_context);

}  // namespace tarvik
