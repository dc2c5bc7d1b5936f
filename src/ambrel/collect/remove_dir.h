#pragma once

#include <map>
#include <string>

#include "platform/env.h"

namespace ambrel {

// Files that went into an archive whole: the path by which the removal
// names each (its directory, a backslash and its name) -> the file as it
// was read.
using ArchivedPaths = std::map<std::wstring, platform::FileStamp>;

// Deletes the directory with everything in it, depth first. A link to a
// directory is removed and never followed; a read-only file stays, and so
// do the directories above it.
void RemoveDir(std::wstring directory);

// The same, except that a regular file goes only when it is in `archived`
// and has not changed since it was read; every other regular file stays,
// with the directories that hold it. Links, devices and directories that
// end up empty go as above.
void RemoveDir(std::wstring directory, const ArchivedPaths& archived);

}  // namespace ambrel
