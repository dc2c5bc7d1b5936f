// The names under which archives are kept aside in the log folder:
// Stabilitylog-<UTC>[-n].zip, from the archive's last-write time, the first
// that is free.
#pragma once

#include <string>

#include "platform/env.h"

namespace ambrel {

// "20261225T075501Z": a Windows file time as UTC calendar time.
std::string UtcTimeName(platform::FileTime time);

// Renames the entry `name` of `folder` to the first free kept name for the
// time `time` (its own, then with "-2", "-3" and on, with no bound), never
// replacing an entry; *kept holds the name taken. The reason of the rename
// that failed for another cause than a taken name otherwise.
platform::Status KeepAside(platform::Directory& folder, const std::wstring& name,
                           platform::FileTime time, std::wstring* kept);

}  // namespace ambrel
