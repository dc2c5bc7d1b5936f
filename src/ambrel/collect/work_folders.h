// The work folders of the collection script in D\log: "log\.collecting-<n>"
// on Windows, "log/.collecting.XXXXXXXX" on POSIX. The script gathers into
// one and moves it into place at its end, and at its start adopts those
// that earlier, interrupted runs left: one that is still there once the
// script has ended belongs to a script that did not finish, or to another
// account's collection under way.
#pragma once

#include <string>

#include "platform/directory.h"

namespace ambrel {

// True for a work folder's name, in either spelling.
bool IsWorkFolderName(const std::string& name);

// Logs each work folder in the open log folder `folder`, named `log_dir`;
// nothing is logged when there is none.
void LogLeftWorkFolders(platform::Directory& folder, const std::string& log_dir);

}  // namespace ambrel
