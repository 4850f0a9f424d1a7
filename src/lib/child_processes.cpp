#include "child_processes.hpp"

#include <glib.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tarvik {

std::vector<pid_t> live_child_processes() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size()) continue;
        const char state = line[close + 2];
        pid_t parent = 0;
        const char *first = line.data() + close + 4;
        std::from_chars(first, line.data() + line.size(), parent);
        if (parent == self && state != 'Z' && state != 'X') children.push_back(pid);
    }
    return children;
}

bool wait_for_child_processes(std::chrono::milliseconds limit) {
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(limit).count();
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (live_child_processes().empty()) return true;
        if (g_get_monotonic_time() >= deadline) return false;
        g_usleep(10'000);
    }
}

}  // namespace tarvik
