// Path resolution that never follows a symbolic link below the host folder
// (or anywhere, for a path outside it). The host folder itself is opened as
// its path names it; the rest of the path is resolved relative to it. The
// kernel's openat2(RESOLVE_NO_SYMLINKS) does it in one call; where it is
// missing (older kernels, or a filter that refuses it) each component is
// opened in turn with O_NOFOLLOW, relative to the one before.

#include "posix/no_follow.h"

#include "platform/env.h"
#include "posix/posix_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace platform::posix {
namespace {

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A step of the walk: a directory that is only passed through.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::atomic<bool> openat2_missing{false};

// -1 with errno ENOSYS when the kernel cannot do it. `path` is relative to
// `base` (AT_FDCWD: the working directory) unless it is absolute.
int OpenAt2(int base, const std::string& path, int flags) {
  if (openat2_missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<__u64>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    // ENOSYS: no such call; EPERM: a seccomp filter that refuses it.
    if (errno == ENOSYS || errno == EPERM) {
      openat2_missing.store(true, std::memory_order_relaxed);
      errno = ENOSYS;
    }
    return -1;
  }
}

// Opens `path` one component at a time, from `base` unless it is absolute;
// the last with `last_flags`.
int WalkOpen(int base, const std::string& path, int last_flags) {
  UniqueFd current(::openat(base, path.starts_with('/') ? "/" : ".", kStepFlags));
  if (!current.valid()) return -1;
  std::size_t start = 0;
  // The last component that is not empty or ".".
  std::size_t last_start = std::string::npos;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (i > start && path.compare(start, i - start, ".") != 0) last_start = start;
    start = i + 1;
  }
  if (last_start == std::string::npos) {
    // "/" or ".": the start itself.
    return ::openat(current.get(), ".", last_flags);
  }
  start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string component = path.substr(start, i - start);
    const bool is_last = start == last_start;
    start = i + 1;
    if (component.empty() || component == ".") continue;
    const int fd = ::openat(current.get(), component.c_str(), is_last ? last_flags : kStepFlags);
    if (fd < 0) return -1;
    if (is_last) return fd;
    current.reset(fd);
  }
  return -1;
}

// The host folder in the system's form, without a trailing slash; empty
// when it is the root or unknown.
std::string HostFolder() {
  std::string folder = SystemPath(CurrentEnv().ExecutablePath());
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return {};
  folder.resize(slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

UniqueFd OpenFrom(int base, const std::string& path, int flags, Resolution resolution) {
  if (resolution == Resolution::kAuto) {
    const int fd = OpenAt2(base, path, flags);
    if (fd >= 0 || errno != ENOSYS) return UniqueFd(fd);
  }
  return UniqueFd(WalkOpen(base, path, flags));
}

UniqueFd Open(const std::string& path, int flags, Resolution resolution) {
  if (path.empty()) return UniqueFd();
  const std::string host = HostFolder();
  if (!host.empty() && path.starts_with(host) &&
      (path.size() == host.size() || path[host.size()] == '/')) {
    // The user chose the host folder: it is taken as named, itself or as
    // the start of a path below it.
    const UniqueFd base(::open(host.c_str(), kStepFlags & ~O_NOFOLLOW));
    if (!base.valid()) return UniqueFd();
    std::size_t rest = host.size();
    while (rest < path.size() && path[rest] == '/') ++rest;
    return OpenFrom(base.get(), rest < path.size() ? path.substr(rest) : ".", flags, resolution);
  }
  return OpenFrom(AT_FDCWD, path, flags, resolution);
}

}  // namespace

std::unique_ptr<Listing> Listing::Of(UniqueFd fd) {
  if (!fd.valid()) return nullptr;
  return std::make_unique<Listing>(std::move(fd));
}

bool Listing::Next(ListedEntry* entry, bool* failed) {
  // Entries as the kernel writes them: struct dirent64, each d_reclen long.
  constexpr std::size_t kBlock = 32768;
  if (failed != nullptr) *failed = false;
  if (!fd_.valid()) return false;
  while (at_ >= filled_) {
    if (block_.empty()) block_.resize(kBlock);
    const ssize_t got = ::getdents64(fd_.get(), block_.data(), block_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0 && failed != nullptr) *failed = true;
      return false;
    }
    filled_ = static_cast<std::size_t>(got);
    at_ = 0;
  }
  const auto* record = reinterpret_cast<const struct dirent64*>(block_.data() + at_);
  at_ += record->d_reclen;
  entry->name = record->d_name;
  entry->type = record->d_type;
  return true;
}

bool Listing::Restart() {
  filled_ = 0;
  at_ = 0;
  return fd_.valid() && ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

bool Listing::Close() { return fd_.reset(); }

UniqueFd OpenDirectoryNoFollow(const std::string& system_path, Resolution resolution) {
  return Open(system_path, kListFlags, resolution);
}

}  // namespace platform::posix
