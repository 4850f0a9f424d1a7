/*
 * Refuses a symbolic link as a backup's target and reserves an empty, uniquely named file beside
 * the target for the backup to be written into.
 */
#include "backup_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "store.hpp"

namespace tarvik::backoffice {

void refuse_linked_target(const std::string &target) {
    GStatBuf info{};
    // g_lstat looks at the link itself, so a dangling link is refused too, while a target that
    // does not exist yet passes.
    if (g_lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw StoreError("--to: " + target + " is a symbolic link; give the file's own path");
    }
}

std::string create_backup_partial(const std::string &target) {
    refuse_linked_target(target);
    g_autofree char *dir = g_path_get_dirname(target.c_str());
    g_autofree char *name = g_path_get_basename(target.c_str());
    // Staying in the target's folder keeps the later rename on one file system.
    g_autofree char *partial = g_strdup_printf("%s/.%s.XXXXXX.partial", dir, name);
    const int fd = g_mkstemp_full(partial, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, as building the message may change errno.
        const int error = errno;
        throw StoreError("cannot create a file in " + std::string(dir) + ": " + g_strerror(error));
    }
    g_close(fd, nullptr);
    return partial;
}

}  // namespace tarvik::backoffice
