// The work folders of the collection script in D\log: "log\.collecting-<n>"
// on Windows, "log/.collecting.XXXXXXXX" on POSIX. The script gathers into
// one and moves it into place at its end, and at its start adopts those
// that earlier, interrupted runs left: one that is still there once the
// script has ended belongs to a script that did not finish, or to another
// account's collection under way. Entries of another account in D\log
// the script moves whole, never entered, into a folder of that account's
// own, "log/account-<uid>-<time>-<n>", which only that account may enter.
#pragma once

#include <string>
#include <vector>

#include "platform/directory.h"

namespace ambrel {

// True for a work folder's name, in either spelling.
bool IsWorkFolderName(const std::string& name);

// Logs each work folder in the open log folder `folder`, named `log_dir`;
// nothing is logged when there is none.
void LogLeftWorkFolders(platform::Directory& folder, const std::string& log_dir);

// The account that the name of a folder in which the script set another
// account's entries aside names: "uid 1001" for "account-1001-<time>-<n>"
// (POSIX), the SID for "account-S-1-5-21-...-1001-<n>" (Windows); empty for
// any other name.
std::string AccountOfSetAside(const std::string& name);

// The names of the folders in the open log folder `folder` (null when there
// is none) in which the script set another account's entries aside.
std::vector<std::wstring> SetAsideFolders(platform::Directory* folder);

// Tells, in a log line and an event, each folder of the open log folder
// `folder` (named `log_dir`, and `wide_log_dir` in full) in which the script
// set another account's entries aside, but for those in `before`, which
// were there before the script.
void TellSetAside(platform::Directory& folder, const std::vector<std::wstring>& before,
                  const std::string& log_dir, const std::wstring& wide_log_dir);

}  // namespace ambrel
