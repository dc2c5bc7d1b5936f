// The unit tests keep what a collection leaves outside its host folder to
// themselves. The account's runtime and state folders ($XDG_RUNTIME_DIR,
// where a user's lock files lie, and $XDG_STATE_HOME) are folders of the
// build's. Run as root, whose lock files lie in /run/ambrel, the program
// enters a mount namespace of its own as it starts, with an empty
// /run/ambrel there: no lock file of a test's host folder stays on the
// machine, and no test waits for a collection of the machine's own. Where
// no such namespace can be made (a chroot, no right to mount), the system's
// folder is used.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

void UseOwnFolders() {
  const std::string own = AMBREL_TEST_OWN_FOLDERS;
  ::mkdir(own.c_str(), 0700);
  for (const char* name : {"runtime", "state"}) {
    ::mkdir((own + "/" + name).c_str(), 0700);
  }
  ::setenv("XDG_RUNTIME_DIR", (own + "/runtime").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (own + "/state").c_str(), 1);
}

bool EnterOwnLockFolder() {
  UseOwnFolders();
  if (::geteuid() != 0) return false;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  ::mkdir("/run/ambrel", 0700);
  return ::mount("ambrel-tests", "/run/ambrel", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0;
}

// Before main, while the program has no thread but its first.
[[maybe_unused]] const bool own_lock_folder = EnterOwnLockFolder();

}  // namespace
