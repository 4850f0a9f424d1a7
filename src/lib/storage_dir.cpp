/*
 * Builds the two per-application paths under the user's data and cache directories and makes sure
 * both exist with private permissions.
 */
#include "storage_dir.hpp"

#include <glib/gstdio.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

namespace tarvik {

bool ensure_private_dir(const std::string &path, GError **error) {
    // mkdir leaves the mode of an existing directory alone, hence the chmod. The || stops at the
    // first failure, so errno belongs to the call that failed.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0 || g_chmod(path.c_str(), 0700) != 0) {
        const int saved = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "cannot create the storage directory %s: %s",
                    path.c_str(), g_strerror(saved));
        return false;
    }
    return true;
}

std::optional<StorageDirs> prepare_storage_dirs(std::string_view identifier, GError **error) {
    const std::string name(identifier);
    g_autofree gchar *data = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
    g_autofree gchar *cache = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
    StorageDirs dirs{data, cache};
    // Stopping at the first failure also means error is set at most once.
    if (!ensure_private_dir(dirs.data, error) || !ensure_private_dir(dirs.cache, error)) {
        return std::nullopt;
    }
    return dirs;
}

}  // namespace tarvik
