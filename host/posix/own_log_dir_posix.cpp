#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_system.h"

namespace host {
namespace {

// The folder that the host's own log goes in. Root takes only its own
// home's, from the password database: a user's XDG_STATE_HOME or HOME (as
// `sudo -E` passes them) must not choose where root writes.
std::filesystem::path OwnLogFolder() {
  namespace fs = std::filesystem;
  if (::geteuid() == 0) {
    const struct passwd* root = ::getpwuid(0);
    const fs::path home = root != nullptr && root->pw_dir != nullptr && root->pw_dir[0] == '/'
                              ? fs::path(root->pw_dir)
                              : fs::path("/root");
    return home / ".local" / "state" / "ambrel";
  }
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') return fs::path(state) / "ambrel";
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "state" / "ambrel";
  return {};
}

// Opens the folder `path`, each name relative to the folder before it and
// made (mode 0700) when missing; as root never through a link. -1 on
// failure.
int OpenFolderByNames(const std::filesystem::path& path) {
  const int no_follow = ::geteuid() == 0 ? O_NOFOLLOW : 0;
  int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::filesystem::path& part : path.relative_path()) {
    if (folder < 0) return -1;
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_follow;
    int next = ::openat(folder, name.c_str(), flags);
    if (next < 0 && errno == ENOENT && ::mkdirat(folder, name.c_str(), 0700) == 0) {
      next = ::openat(folder, name.c_str(), flags);
    }
    ::close(folder);
    folder = next;
  }
  return folder;
}

}  // namespace

OwnLog OpenOwnLog(const std::filesystem::path& name) {
  const std::filesystem::path dir = OwnLogFolder();
  if (dir.empty()) return {};
  const int folder = OpenFolderByNames(dir);
  if (folder < 0) return {};
  OwnLog log;
  // The folder is the user's alone, or its log is not written there.
  struct stat info{};
  if (::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0) {
    log.file = OpenForAppendAt(folder, name.string());
  }
  ::close(folder);
  if (log.file != nullptr) log.path = dir / name;
  return log;
}

}  // namespace host
