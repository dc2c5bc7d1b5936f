#pragma once

#include <string>

#include "platform/env.h"

namespace ambrel {

// Files that went into an archive whole, each as it was read: the removal
// looks each file up by its identity and state, not by a name.
using ArchivedFiles = platform::FileStamps;

// Deletes the directory with everything in it, depth first. A link to a
// directory is removed and never followed; a read-only file stays, and so
// do the directories above it.
void RemoveDir(const std::wstring& directory);

// The same, except that a regular file goes only when it is in `archived`
// and has not changed since it was read (the same file, size, last-write
// and change time); every other regular file stays, with the directories
// that hold it. Links, devices and directories that end up empty go as
// above; a directory on another mount is not entered. When a file of the
// set could not be deleted for a reason that the system gave, the first
// such reason is logged once.
void RemoveDir(const std::wstring& directory, const ArchivedFiles& archived);
// The same for the directory `name` of the open `parent`, only while it is
// still the directory `walked` (the one that the archive listed): the one
// route, which the two above take once they have opened the directory's
// parent by its path. A file that stays is named below `parent_path`, the
// parent's path.
void RemoveDir(platform::Directory& parent, const std::wstring& name,
               const platform::FileId& walked, const ArchivedFiles& archived,
               const std::wstring& parent_path = {});

}  // namespace ambrel
