// The lock of one account's collections in one host folder: a file, named
// by the host folder's identity, in a directory that only the account can
// write, locked with flock. Nothing of it lies in the host folder, so it
// needs no log folder and no right to write there, and no other account
// can plant, take or hold it: a lock that another account could hold is
// never waited for.

#include "posix/posix_collection_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "posix/posix_env.h"

namespace platform::posix {
namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr char kOpening[] = "opening the lock directory";
// The folder of a user's lock files in the runtime directory.
constexpr char kLockFolderName[] = "ambrel";

class CollectionLock final : public FileLock {
 public:
  explicit CollectionLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing it releases the lock
};

std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

LockPlaces SystemLockPlaces() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return {"/run/ambrel", "/run/user", runtime != nullptr ? runtime : ""};
}

UniqueFd OpenPrivateDirectory(int parent, const std::string& name, const std::string& path,
                              uid_t uid, Status* why) {
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // A link at its end gives ENOTDIR or ELOOP: say which it is.
    const int error = errno;
    struct stat st{};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      *why = Status(Status::Kind::kIsALink, "", kOpening, path);
    } else {
      *why = ErrnoStatus(error, kOpening, path);
    }
    return UniqueFd();
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    *why = ErrnoStatus(errno, kOpening, path);
    return UniqueFd();
  }
  if (st.st_uid != uid) {
    *why = Status(Status::Kind::kPermissionDenied, "owner " + std::to_string(st.st_uid), kOpening,
                  path);
    return UniqueFd();
  }
  if ((st.st_mode & 07777) != kPrivateMode) {
    *why = Status(Status::Kind::kPermissionDenied, Octal(st.st_mode), kOpening, path);
    return UniqueFd();
  }
  return fd;
}

UniqueFd OpenPrivateDirectory(const std::string& path, uid_t uid, Status* why) {
  return OpenPrivateDirectory(AT_FDCWD, path, path, uid, why);
}

namespace {

// The folder `name` of the open private directory `parent` (named `path`),
// made 0700 when missing, and then held to the same checks.
UniqueFd OpenOwnFolder(int parent, const std::string& name, const std::string& path, uid_t uid,
                       Status* why) {
  if (::mkdirat(parent, name.c_str(), kPrivateMode) == 0) {
    UniqueFd made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.valid()) ::fchmod(made.get(), kPrivateMode);  // whatever the umask
  }
  return OpenPrivateDirectory(parent, name, path, uid, why);
}

// The folder ambrel in the user's runtime directory `base`, both checked.
UniqueFd OpenUserLockDirectory(const std::string& base, uid_t uid, Status* why) {
  const UniqueFd runtime = OpenPrivateDirectory(base, uid, why);
  if (!runtime.valid()) return UniqueFd();
  return OpenOwnFolder(runtime.get(), kLockFolderName, base + "/" + kLockFolderName, uid, why);
}

}  // namespace

UniqueFd OpenLockDirectory(const LockPlaces& places, uid_t uid, Status* why) {
  if (uid == 0) {
    // Made with its mode as it must be; one that is there already is taken
    // only as the checks find it.
    if (::mkdir(places.root_directory.c_str(), kPrivateMode) == 0) {
      ::chmod(places.root_directory.c_str(), kPrivateMode);  // whatever the umask
    }
    return OpenPrivateDirectory(places.root_directory, uid, why);
  }
  // Why the runtime directory was not taken, for the reason of the last
  // place.
  std::string refused;
  if (places.runtime_directory.empty()) {
    refused = "$XDG_RUNTIME_DIR unset";
  } else if (places.runtime_directory.front() != '/') {
    refused = "$XDG_RUNTIME_DIR no absolute path: " + places.runtime_directory;
  } else {
    Status runtime_why;
    UniqueFd fd = OpenUserLockDirectory(places.runtime_directory, uid, &runtime_why);
    if (fd.valid()) return fd;
    refused = "$XDG_RUNTIME_DIR refused: " + runtime_why.ToString();
  }
  UniqueFd fd =
      OpenUserLockDirectory(places.user_runtime_base + "/" + std::to_string(uid), uid, why);
  if (!fd.valid())
    *why = Status(why->kind(), why->code(), why->operation(), why->path() + " (" + refused + ")");
  return fd;
}

std::string LockFileName(const FileId& host) {
  char name[64];
  std::snprintf(name, sizeof name, "collection-%llx-%llx.lock",
                static_cast<unsigned long long>(host.volume),
                static_cast<unsigned long long>(host.index));
  return name;
}

Status PosixEnv::LockCollection(const Directory& host_dir, const std::function<void()>& waiting,
                                std::unique_ptr<FileLock>* lock) {
  lock->reset();
  Status why;
  const UniqueFd directory = OpenLockDirectory(SystemLockPlaces(), ::geteuid(), &why);
  if (!directory.valid()) return why;
  // The host folder that the collection holds open, by its identity.
  const std::string name = LockFileName(host_dir.Id());
  UniqueFd fd(::openat(directory.get(), name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return ErrnoStatus(errno, "opening the lock file", name);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return Status(Status::Kind::kOther, "no regular file of this account", "opening the lock file",
                  name);
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return ErrnoStatus(errno, "locking", name);
    }
    if (waiting) waiting();
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        return ErrnoStatus(errno, "locking", name);
      }
    }
  }
  *lock = std::make_unique<CollectionLock>(std::move(fd));
  return Status();
}

}  // namespace platform::posix
