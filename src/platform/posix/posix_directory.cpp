// The walk on POSIX, in the manner of coreutils' rm over fts: the first
// directory is opened by its path (no_follow.h), every directory below it
// relative to its open parent with O_NOFOLLOW, and every file is read and
// deleted relative to its open directory, so a directory that is swapped
// for a link during the walk is never followed out of the tree. A directory
// or file on another mount (another device, or another mount id) is not
// entered: a bind mount or a file system mounted inside the tree stays with
// the folders that hold it. Entries take their kinds from the listing where
// it gives them, and a directory is removed without a lookup first.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix/no_follow.h"
#include "posix/posix_env.h"
#include "posix/unique_fd.h"

namespace platform::posix {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_MNT_ID;

// Where an entry lies: its device and, where the kernel tells it, its
// mount.
struct Mount {
  dev_t device = 0;
  std::uint64_t id = 0;  // 0: not known

  bool Same(const Mount& other) const {
    return device == other.device && (id == 0 || other.id == 0 || id == other.id);
  }
};

Mount MountOf(const struct statx& st) {
  Mount mount;
  mount.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  if ((st.stx_mask & STATX_MNT_ID) != 0) mount.id = st.stx_mnt_id;
  return mount;
}

// The entry `name` of `dir_fd` itself (a link as the link), or with an
// empty name the open file `dir_fd`.
bool StatxEntry(int dir_fd, const char* name, struct statx* st) {
  const int flags = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  return ::statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT, kStatxMask, st) == 0;
}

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
  PosixDirectory(std::unique_ptr<Listing> listing, const struct statx& st)
      : listing_(std::move(listing)), mount_(MountOf(st)), id_{MountOf(st).device, st.stx_ino} {}
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // The listing of an open directory; null when it cannot be listed, or
  // when it lies on another mount than `parent` (when given).
  static std::unique_ptr<PosixDirectory> Open(UniqueFd fd, const Mount* parent = nullptr) {
    struct statx st{};
    if (!fd.valid() || !StatxEntry(fd.get(), "", &st)) return nullptr;
    if (parent != nullptr && !parent->Same(MountOf(st))) return nullptr;
    std::unique_ptr<Listing> listing = Listing::Of(std::move(fd));
    if (listing == nullptr) return nullptr;
    return std::make_unique<PosixDirectory>(std::move(listing), st);
  }

  bool Next(FindDataW* data) override {
    ListedEntry entry;
    bool failed = false;
    if (!listing_->Next(&entry, &failed)) {
      if (failed) listing_status_ = ErrnoStatus(errno, "listing", path_);
      return false;
    }
    FindDataW found;
    KindOfListedEntry(fd(), entry, &found);
    found.name = WideName(entry.name);
    listed_name_ = entry.name;
    listed_wide_name_ = found.name;
    *data = std::move(found);
    return true;
  }

  Status ListingStatus() const override { return listing_status_; }
  FileId Id() const override { return id_; }

  Status OpenChild(const std::wstring& name, std::unique_ptr<Directory>* child) override {
    child->reset();
    const std::string entry = SystemName(name);
    if (!IsChildName(entry)) return ErrnoStatus(ENOENT, "opening", Path(entry));
    UniqueFd fd(::openat(this->fd(), entry.c_str(), kOpenFlags));
    if (!fd.valid()) return ErrnoStatus(errno, "opening", Path(entry));
    std::unique_ptr<PosixDirectory> opened = Open(std::move(fd), &mount_);
    // Another mount below a directory is not entered.
    if (opened == nullptr) return ErrnoStatus(EXDEV, "opening", Path(entry));
    opened->set_path(Path(entry));
    *child = std::move(opened);
    return Status();
  }

  Status OpenChildForRead(const std::wstring& name, std::unique_ptr<ReadableFile>* file) override {
    return OpenForRead(SystemName(name), file);
  }

  // A name in UTF-8 with its other bytes as themselves is the system's own.
  Status OpenChildForReadUtf8(std::string_view name, std::unique_ptr<ReadableFile>* file) override {
    name_.assign(name);
    return OpenForRead(name_, file);
  }

  Status OpenForRead(const std::string& child, std::unique_ptr<ReadableFile>* file) {
    file->reset();
    if (!IsChildName(child)) return ErrnoStatus(ENOENT, "opening", Path(child));
    // The walk opens what its listing showed as a regular file. Without
    // waiting, so that a FIFO put in its place meanwhile cannot hold the
    // open; the file opened must then be a regular file of this mount.
    UniqueFd opened(::openat(fd(), child.c_str(), kReadFlags));
    struct statx st{};
    if (!opened.valid()) return ErrnoStatus(errno, "opening", Path(child));
    if (!StatxEntry(opened.get(), "", &st)) return ErrnoStatus(errno, "opening", Path(child));
    if (!S_ISREG(st.stx_mode)) {
      return ErrnoStatus(S_ISDIR(st.stx_mode) ? EISDIR : EINVAL, "opening", Path(child));
    }
    if (!mount_.Same(MountOf(st))) return ErrnoStatus(EXDEV, "opening", Path(child));
    *file = ReadableFileOf(std::move(opened), StampOf(st));
    return Status();
  }

  Status RemoveChildFile(const std::wstring& name) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(ENOENT, "deleting", Path(child));
    // Windows does not delete a read-only file; neither does this.
    struct stat st{};
    if (::fstatat(fd(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IWUSR) == 0) {
      return ErrnoStatus(EACCES, "deleting", Path(child));
    }
    return Unlinked(child, 0);
  }

  Status RemoveChildFileIfArchived(const std::wstring& name, const FileStamps& archived) override {
    const std::string child = SystemName(name);
    // A name with a backslash was never archived under its own name.
    if (!IsChildName(child) || child.find('\\') != std::string::npos) return NotArchived(child);
    struct statx st{};
    if (!StatxEntry(fd(), child.c_str(), &st)) return ErrnoStatus(errno, "deleting", Path(child));
    if (!S_ISREG(st.stx_mode) || (st.stx_mode & S_IWUSR) == 0 || !mount_.Same(MountOf(st)) ||
        !archived.Contains(StampOf(st))) {
      return NotArchived(child);
    }
    return Unlinked(child, 0);
  }

  Status RemoveChildDirectory(const std::wstring& name) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(ENOENT, "removing", Path(child));
    return RemoveDirectoryOrItsLink(fd(), child) ? Status()
                                                 : ErrnoStatus(errno, "removing", Path(child));
  }

  // The listing reads from the directory's own descriptor: it ends with
  // nothing to close.
  Status CloseListing() override { return Status(); }

  Status RestartListing() override {
    listing_status_ = Status();
    return listing_->Restart() ? Status() : ErrnoStatus(errno, "listing", path_);
  }

  Status ExamineChild(const std::wstring& name, FindDataW* found, FileStamp* stamp) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(EINVAL, "examining", Path(child));
    struct statx st{};
    if (!StatxEntry(fd(), child.c_str(), &st)) return ErrnoStatus(errno, "examining", Path(child));
    *found = FindDataW{};
    ExamineEntry(fd(), child.c_str(), found);
    found->name = name;
    if (stamp != nullptr) *stamp = StampOf(st);
    return Status();
  }

  Status CreateChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(EINVAL, "creating", Path(child));
    return CreateFileAt(fd(), child, Path(child), true, file);
  }

  Status CreateHeldChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(EINVAL, "creating", Path(child));
    return CreateFileAt(fd(), child, Path(child), true, file, true);
  }

  Status IsHeld(const std::wstring& name, bool* held) override {
    *held = false;
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(EINVAL, "examining", Path(child));
    const UniqueFd file(::openat(fd(), child.c_str(), kReadFlags));
    struct statx opened{};
    if (!file.valid() || !StatxEntry(file.get(), "", &opened)) {
      return ErrnoStatus(errno, "examining", Path(child));
    }
    if (!S_ISREG(opened.stx_mode)) return ErrnoStatus(EINVAL, "examining", Path(child));
    // The holder's lock is exclusive: a shared one is refused while it lives.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) return Status();
    if (errno != EWOULDBLOCK) return ErrnoStatus(errno, "examining", Path(child));
    *held = true;
    return Status();
  }

  Status RenameChild(const std::wstring& from, const std::wstring& to) override {
    const std::string source = SystemName(from);
    const std::string target = NarrowName(to);
    if (!IsChildName(source) || !IsChildName(target)) {
      return ErrnoStatus(EINVAL, "renaming", Path(source));
    }
    if (::renameat2(fd(), source.c_str(), fd(), target.c_str(), RENAME_NOREPLACE) == 0) {
      return Status();
    }
    return ErrnoStatus(errno, "renaming", Path(source));
  }

  Status RemoveChildUnlessHeld(const std::wstring& name) override {
    const std::string child = SystemName(name);
    if (!IsChildName(child)) return ErrnoStatus(EINVAL, "deleting", Path(child));
    // A link or device is no run's file: it goes as itself.
    struct statx entry{};
    if (!StatxEntry(fd(), child.c_str(), &entry))
      return ErrnoStatus(errno, "deleting", Path(child));
    if (S_ISDIR(entry.stx_mode)) return ErrnoStatus(EISDIR, "deleting", Path(child));
    if (!S_ISREG(entry.stx_mode)) return Unlinked(child, 0);
    // The lock that a live run holds on its file: taken here without
    // waiting, and the name deleted only while it still names that file.
    const UniqueFd file(::openat(fd(), child.c_str(), kReadFlags));
    struct statx opened{};
    struct statx named{};
    if (!file.valid() || !StatxEntry(file.get(), "", &opened)) {
      return ErrnoStatus(errno, "deleting", Path(child));
    }
    if (!S_ISREG(opened.stx_mode) || (opened.stx_mode & S_IWUSR) == 0) {
      return ErrnoStatus(EACCES, "deleting", Path(child));
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      return ErrnoStatus(errno == EWOULDBLOCK ? EBUSY : errno, "deleting", Path(child));
    }
    if (!StatxEntry(fd(), child.c_str(), &named) || named.stx_ino != opened.stx_ino) {
      return ErrnoStatus(ENOENT, "deleting", Path(child));
    }
    return Unlinked(child, 0);
  }

  Status Sync(DirectorySync* done) override {
    if (::fsync(fd()) != 0) return ErrnoStatus(errno, "syncing", path_);
    if (done != nullptr) *done = DirectorySync::kFlushed;
    return Status();
  }

  void set_path(std::string path) { path_ = std::move(path); }

 private:
  int fd() const { return listing_->fd(); }

  // The system's name of `name`: most often the entry listed last, whose
  // bytes need no conversion back.
  std::string SystemName(const std::wstring& name) const {
    return name == listed_wide_name_ ? listed_name_ : NarrowName(name);
  }

  // Unlinks the entry `child` (with `flags`, as unlinkat takes them).
  Status Unlinked(const std::string& child, int flags) const {
    if (::unlinkat(fd(), child.c_str(), flags) != 0) {
      return ErrnoStatus(errno, "deleting", Path(child));
    }
    return Status();
  }
  // The entry `child` stays by the rule of RemoveChildFileIfArchived.
  Status NotArchived(const std::string& child) const {
    return Status(Status::Kind::kNotArchived, "", "deleting", Path(child));
  }

  // The library path of an entry, for the reasons of failures.
  std::string Path(const std::string& child) const { return path_ + "\\" + child; }

  std::unique_ptr<Listing> listing_;
  std::string path_;  // the library path it was opened under
  Mount mount_;
  FileId id_;
  Status listing_status_;
  std::string listed_name_;
  std::wstring listed_wide_name_;
  std::string name_;  // the last name opened by its bytes, its buffer kept
};

}  // namespace

Status PosixEnv::OpenDirectory(const std::wstring& path, std::unique_ptr<Directory>* directory) {
  directory->reset();
  errno = 0;
  std::unique_ptr<PosixDirectory> opened =
      PosixDirectory::Open(OpenDirectoryNoFollow(SystemPath(path)));
  if (opened == nullptr) {
    return ErrnoStatus(errno != 0 ? errno : ENOENT, "opening", posix::NarrowName(path));
  }
  opened->set_path(posix::NarrowName(path));
  *directory = std::move(opened);
  return Status();
}

std::string PosixEnv::NarrowName(const std::wstring& name) { return posix::NarrowName(name); }

}  // namespace platform::posix
