#pragma once
// The engine's helper processes are children of this process. Its network
// process keeps local storage, IndexedDB and cookies, and writes local
// storage lazily (about half a second after a change), so quitting waits for
// it to finish once the web context is released.

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace tarvik {

struct ChildProcess {
    pid_t pid;
    std::string program;  // base name of argv[0]
};

// Live (not yet exited) direct children of this process.
std::vector<ChildProcess> live_child_processes();

// Runs the default main context until every child has exited, or until the
// engine's network process has exited and the rest had a short grace period
// (a web content process may outlive the context while an automation session
// holds it), or until limit has passed. Returns whether the storage writer
// finished.
bool wait_for_engine_processes(std::chrono::milliseconds limit,
                               std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

}  // namespace tarvik
