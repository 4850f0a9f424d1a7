#pragma once
// Where the web view keeps local storage, IndexedDB and its cache.

#include <glib.h>

#include <optional>
#include <string>

namespace tarvik {

struct StorageDirs {
    std::string data;   // <user data dir>/<identifier>
    std::string cache;  // <user cache dir>/<identifier>
};

// Creates (or tightens) both directories with mode 0700; WebKit creates its
// own files with the process umask, so the parent directory is what keeps
// other users out.
std::optional<StorageDirs> prepare_storage_dirs(std::string_view identifier, GError **error);

// mkdir -p with mode 0700, and chmod 0700 when the directory already exists.
bool ensure_private_dir(const std::string &path, GError **error);

}  // namespace tarvik
