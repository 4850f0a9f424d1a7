#pragma once
// An answer's body sent from an open file as it goes out (a backup) instead
// of from memory.

#include <cstdint>
#include <memory>
#include <string>

namespace tarvik::backoffice {

class FileBody {
public:
    // `path` opened for reading, and its name removed at once: the open file
    // stays readable to the end, and nothing is left on disk however the
    // answer ends (sent, or the client gone). Null when it cannot be opened;
    // the name is removed then too.
    static std::shared_ptr<const FileBody> take(const std::string &path);

    FileBody(const FileBody &) = delete;
    FileBody &operator=(const FileBody &) = delete;
    ~FileBody();

    // Open while this lives; a sender that outlives it reads a dup() of it.
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // The whole file in memory, for the few that need it there (scripted faults).
    std::string contents() const;

private:
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

}  // namespace tarvik::backoffice
