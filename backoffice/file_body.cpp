/*
 * Hands a file on disk over to an object that holds only its descriptor. Opening, unlinking and
 * checking happen in one call, and the destructor closes what that call opened.
 */
#include "file_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvik::backoffice {

std::shared_ptr<const FileBody> FileBody::take(const std::string &path) {
    // A symbolic link as the last path component makes this fail, and the unlink below then
    // removes the link itself.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    unlink(path.c_str());
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<const FileBody>(new FileBody(fd, static_cast<std::uint64_t>(status.st_size)));
}

FileBody::~FileBody() { close(fd_); }

std::string FileBody::contents() const {
    std::string out(static_cast<std::size_t>(size_), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        // An explicit offset leaves alone the file position that dup() copies share.
        const ssize_t read = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            out.resize(done);
            break;
        }
        done += static_cast<std::size_t>(read);
    }
    return out;
}

}  // namespace tarvik::backoffice
