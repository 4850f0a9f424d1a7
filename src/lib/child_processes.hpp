#pragma once
// The engine's helper processes are children of this process. They write
// what the page stored (local storage is flushed lazily) when they are told
// to finish, so quitting waits for them.

#include <chrono>
#include <sys/types.h>
#include <vector>

namespace tarvik {

// Live (not yet exited) direct children of this process.
std::vector<pid_t> live_child_processes();

// Runs the default main context until no child is alive or limit has passed.
// Returns whether every child finished.
bool wait_for_child_processes(std::chrono::milliseconds limit);

}  // namespace tarvik
