// Emptying and removing directories on POSIX, the safe way of `rm -rf`:
// the first directory is opened by its path without following a link
// anywhere in it, every directory below it relative to its open parent with
// O_NOFOLLOW, and entries are deleted relative to their directory, so a
// directory that is swapped for a link during the walk is never followed
// out of the tree. Entries take their kinds from the listing where it
// gives them, and a directory is removed without a lookup first.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix/no_follow.h"
#include "posix/posix_env.h"
#include "posix/unique_fd.h"

namespace platform::posix {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes the empty directory `name` of `dir_fd`, or the link to a
// directory of that name as the link itself; the lookup is made only for
// what is no directory.
bool RemoveDirectoryOrItsLink(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0) return true;
  if (errno != ENOTDIR) return false;
  FindDataW entry;
  return ExamineEntry(dir_fd, name.c_str(), &entry) && entry.IsDirectoryLink() &&
         ::unlinkat(dir_fd, name.c_str(), 0) == 0;
}

// A name that stays inside its directory: no separator, not "." or "..".
bool IsChildName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

class PosixDirectory final : public Directory {
 public:
  explicit PosixDirectory(std::unique_ptr<Listing> listing) : listing_(std::move(listing)) {}
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // The listing of an open directory; null when it cannot be listed.
  static std::unique_ptr<Directory> Open(UniqueFd fd) {
    std::unique_ptr<Listing> listing = Listing::Of(std::move(fd));
    if (listing == nullptr) return nullptr;
    return std::make_unique<PosixDirectory>(std::move(listing));
  }

  bool Next(FindDataW* data) override {
    ListedEntry entry;
    if (!listing_->Next(&entry)) return false;
    FindDataW found;
    KindOfListedEntry(fd(), entry, &found);
    found.name = WideName(entry.name);
    listed_name_ = entry.name;
    listed_wide_name_ = found.name;
    *data = std::move(found);
    return true;
  }

  std::unique_ptr<Directory> OpenChild(const std::wstring& name) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return nullptr;
    return Open(UniqueFd(::openat(fd(), child.c_str(), kOpenFlags)));
  }

  bool RemoveChildFile(const std::wstring& name) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return false;
    // Windows does not delete a read-only file; neither does this.
    struct stat st {};
    if (::fstatat(fd(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IWUSR) == 0) {
      return false;
    }
    return ::unlinkat(fd(), child.c_str(), 0) == 0;
  }

  bool RemoveChildFileIfUnchanged(const std::wstring& name, const FileStamp& stamp) override {
    const std::string child = SystemName(name);
    // A name with a backslash was never archived under its own name.
    if (!IsChildName(child) || child.find('\\') != std::string::npos) return false;
    struct stat st {};
    if (::fstatat(fd(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0 || StampOf(st) != stamp) {
      return false;
    }
    return ::unlinkat(fd(), child.c_str(), 0) == 0;
  }

  bool RemoveChildDirectory(const std::wstring& name) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return false;
    return RemoveDirectoryOrItsLink(fd(), child);
  }

 private:
  int fd() const { return listing_->fd(); }

  // The system's name of `name`: most often the entry listed last, whose
  // bytes need no conversion back.
  std::string SystemName(const std::wstring& name) const {
    return name == listed_wide_name_ ? listed_name_ : NarrowName(name);
  }

  std::unique_ptr<Listing> listing_;
  std::string listed_name_;
  std::wstring listed_wide_name_;
};

}  // namespace

std::unique_ptr<Directory> PosixEnv::OpenDirectory(const std::wstring& path) {
  return PosixDirectory::Open(OpenDirectoryNoFollow(SystemPath(path)));
}

bool PosixEnv::RemoveEmptyDirectory(const std::wstring& path) {
  std::string name;
  const UniqueFd parent = OpenParentNoFollow(SystemPath(path), &name);
  return parent.valid() && RemoveDirectoryOrItsLink(parent.get(), name);
}

}  // namespace platform::posix
