// The lock of one account's collections on POSIX: where its files lie, and
// the checks of that place, which tests reach directly.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/directory.h"
#include "platform/status.h"
#include "posix/unique_fd.h"

namespace platform::posix {

// The places that may hold the lock files.
struct LockPlaces {
  std::string root_directory;     // root's own, made when missing
  std::string user_runtime_base;  // a user's is <base>/<uid>
  std::string runtime_directory;  // $XDG_RUNTIME_DIR; empty when unset
};

// The system's: /run/ambrel, /run/user, and the environment's.
LockPlaces SystemLockPlaces();

// Opens the directory `path` without following a link at its end and
// checks that only `uid` can write it: owned by `uid`, mode 0700. Invalid,
// with the reason in *why, when it cannot be opened or fails a check.
UniqueFd OpenPrivateDirectory(const std::string& path, uid_t uid, Status* why);
// The same for the entry `name` of the open directory `parent`, which
// reasons name `path`.
UniqueFd OpenPrivateDirectory(int parent, const std::string& name, const std::string& path,
                              uid_t uid, Status* why);

// The directory for the lock files of the account `uid`, open: for root the
// root directory (made 0700 when missing); for any other account the folder
// ambrel (made 0700 when missing) of the runtime directory when that is an
// absolute path and both pass the checks, else of <user_runtime_base>/<uid>.
// Invalid, with the last candidate's reason in *why, followed by why the
// runtime directory was not taken, when none passes.
UniqueFd OpenLockDirectory(const LockPlaces& places, uid_t uid, Status* why);

// The lock file's name for the host folder `host`.
std::string LockFileName(const FileId& host);

}  // namespace platform::posix
