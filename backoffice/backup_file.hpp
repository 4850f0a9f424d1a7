#pragma once
// Where a backup is written before it takes the target's name.

#include <string>

namespace tarvik::backoffice {

// Creates an empty file only the owner may read, under a fresh name in the
// folder of `target` (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600: it never opens
// an existing file or follows a link planted under that name), and returns
// its path. Throws StoreError when `target` is a symbolic link or the file
// cannot be made.
std::string create_backup_partial(const std::string &target);

// Throws StoreError when `target` is a symbolic link; checked again right
// before the rename, which would otherwise replace the link.
void refuse_linked_target(const std::string &target);

}  // namespace tarvik::backoffice
