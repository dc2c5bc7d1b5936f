// Emptying and removing directories on POSIX, the safe way of `rm -rf`:
// every directory below the first is opened relative to its open parent
// with O_NOFOLLOW, and its entries are deleted relative to it, so a
// directory that is swapped for a link during the walk is never followed
// out of the tree.
//
// The first directory is opened by its path, and a link given as that path
// is followed, as Windows lists the target of "link\*.*"; removing that path
// afterwards removes the link, as RemoveDirectoryW does.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/posix_env.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A name that stays inside its directory: no separator, not "." or "..".
bool IsChildName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

class PosixDirectory final : public Directory {
 public:
  explicit PosixDirectory(DIR* dir) : dir_(dir) {}
  ~PosixDirectory() override { ::closedir(dir_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // Opens `path` relative to `dir_fd` for listing; null when it cannot be
  // listed. `flags` are added to the directory-open flags.
  static std::unique_ptr<Directory> Open(int dir_fd, const std::string& path, int flags) {
    UniqueFd fd(::openat(dir_fd, path.c_str(), kOpenFlags | flags));
    if (!fd.valid()) return nullptr;
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return nullptr;
    fd.release();  // the listing owns it now
    return std::make_unique<PosixDirectory>(dir);
  }

  bool Next(FindDataW* data) override {
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) return false;
    FindDataW found;
    ExamineListedEntry(fd(), *entry, &found);
    found.name = WideName(entry->d_name);
    *data = std::move(found);
    return true;
  }

  std::unique_ptr<Directory> OpenChild(const std::wstring& name) override {
    const std::string child = NarrowName(name);
    if (!IsChildName(child)) return nullptr;
    return Open(fd(), child, O_NOFOLLOW);
  }

  bool RemoveChildFile(const std::wstring& name) override {
    const std::string child = NarrowName(name);
    if (!IsChildName(child)) return false;
    // Windows does not delete a read-only file; neither does this.
    FindDataW entry;
    if (ExamineEntry(fd(), child.c_str(), &entry) && (entry.attributes & kAttrReadOnly) != 0) {
      return false;
    }
    return ::unlinkat(fd(), child.c_str(), 0) == 0;
  }

  bool RemoveChildDirectory(const std::wstring& name) override {
    const std::string child = NarrowName(name);
    if (!IsChildName(child)) return false;
    FindDataW entry;
    const bool is_link = ExamineEntry(fd(), child.c_str(), &entry) && entry.IsDirectoryLink();
    return ::unlinkat(fd(), child.c_str(), is_link ? 0 : AT_REMOVEDIR) == 0;
  }

 private:
  int fd() const { return ::dirfd(dir_); }

  DIR* dir_;
};

}  // namespace

std::unique_ptr<Directory> PosixEnv::OpenDirectory(const std::wstring& path) {
  return PosixDirectory::Open(AT_FDCWD, SystemPath(path), 0);
}

bool PosixEnv::RemoveEmptyDirectory(const std::wstring& path) {
  const std::string system_path = SystemPath(path);
  if (::rmdir(system_path.c_str()) == 0) return true;
  // A link to a directory goes as the link itself.
  if (errno != ENOTDIR) return false;
  struct stat link_stat {};
  struct stat target_stat {};
  if (::lstat(system_path.c_str(), &link_stat) != 0 || !S_ISLNK(link_stat.st_mode) ||
      ::stat(system_path.c_str(), &target_stat) != 0 || !S_ISDIR(target_stat.st_mode)) {
    return false;
  }
  return ::unlink(system_path.c_str()) == 0;
}

}  // namespace platform::posix
