// Resolving paths without following symbolic links, for every file and
// directory operation of the POSIX layer.
#pragma once

#include <dirent.h>

#include <string>

#include "posix/unique_fd.h"

namespace platform::posix {

// How a path is resolved: by the kernel in one call where it can
// (openat2 with RESOLVE_NO_SYMLINKS), or one component at a time.
enum class Resolution { kAuto, kComponentWalk };

// Opens the directory `system_path` for listing (O_RDONLY) without
// following a link anywhere in the path, the last component included.
// Invalid when that fails.
UniqueFd OpenDirectoryNoFollow(const std::string& system_path,
                               Resolution resolution = Resolution::kAuto);

// Opens the directory that holds the last component of `system_path`,
// without following a link on the way, and gives that component in *name.
// Invalid when the path names no entry (it is empty, the root, or ends in
// "." or "..") or the directory cannot be opened.
UniqueFd OpenParentNoFollow(const std::string& system_path, std::string* name,
                            Resolution resolution = Resolution::kAuto);

// The listing of the open directory `fd`, which then owns it; null (and
// `fd` closed) when it cannot be listed.
DIR* ListingOf(UniqueFd fd);

}  // namespace platform::posix
