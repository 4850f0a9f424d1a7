/*
 * Finds this process's children through /proc and holds up quitting until they are done.
 * wait_for_engine_processes polls live_child_processes and treats the storage process apart from
 * the rest: its exit starts the grace period, and at the limit it alone decides the result.
 */
#include "child_processes.hpp"

#include <glib.h>

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvik {
namespace {

// Compared with argv[0], since the name in /proc stat is cut to 15 characters and this one has 20.
constexpr std::string_view storage_process = "WebKitNetworkProcess";

std::string program_name(const std::filesystem::path &proc_entry) {
    std::ifstream in(proc_entry / "cmdline", std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    const auto slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

}  // namespace

std::vector<ChildProcess> live_child_processes() {
    std::vector<ChildProcess> children;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        // Skips entries such as "self" that are not process numbers.
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // The process may have exited since the directory was listed.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        // In "12 (a) b) S 77" the last ")" is followed by the state two characters on and the
        // parent number four on.
        if (close == std::string::npos || close + 4 >= line.size()) continue;
        const char state = line[close + 2];
        pid_t parent = 0;
        std::from_chars(line.data() + close + 4, line.data() + line.size(), parent);
        // A zombie has already ended and only awaits reaping; counting it could hold up the wait
        // until the limit.
        if (parent == self && state != 'Z' && state != 'X') children.push_back({pid, program_name(entry.path())});
    }
    return children;
}

bool wait_for_engine_processes(std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
    const gint64 start = g_get_monotonic_time();
    const gint64 deadline = start + std::chrono::microseconds(limit).count();
    gint64 writer_gone_at = 0;
    for (;;) {
        // Pending main-loop work runs first, so that callbacks needed for the shutdown are not
        // blocked by this wait.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        const auto children = live_child_processes();
        if (children.empty()) return true;
        const bool writer_alive = std::any_of(children.begin(), children.end(), [](const ChildProcess &child) {
            return child.program == storage_process;
        });
        const gint64 now = g_get_monotonic_time();
        if (!writer_alive) {
            // Zero means the writer has not yet been seen gone. With the default grace, a writer
            // first missed at 300 ms ends the wait at about 1300 ms, even if other children
            // remain.
            if (writer_gone_at == 0) writer_gone_at = now;
            if (now - writer_gone_at >= std::chrono::microseconds(grace).count()) return true;
        }
        if (now >= deadline) return !writer_alive;
        g_usleep(10'000);
    }
}

}  // namespace tarvik
