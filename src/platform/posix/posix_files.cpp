// Reading, writing and deleting files on POSIX, with the Windows rules the
// library expects: a read opens regular files only and never waits for a
// writer; a read-only file is not deleted. Every path is resolved without
// following a link, and every operation then works on the entry by its name
// in its directory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "posix/no_follow.h"
#include "posix/posix_env.h"
#include "posix/unique_fd.h"
#include "stdio_writable_file.h"

namespace platform::posix {
namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

// A regular file open for reading, by its descriptor, read no further than
// its size at the open.
class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(UniqueFd fd, const FileStamp& stamp) : fd_(std::move(fd)), stamp_(stamp) {}

  std::size_t Read(void* buffer, std::size_t n) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    const std::uint64_t left = stamp_.size - offset_;
    if (n > left) n = static_cast<std::size_t>(left);
    while (fd_.valid() && done < n) {
      const ssize_t got = ::read(fd_.get(), out + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      if (got == 0) {
        at_end_ = true;
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    offset_ += done;
    if (offset_ == stamp_.size) at_end_ = true;
    return done;
  }

  bool AtEnd() const override { return at_end_; }
  bool Seek(std::uint64_t offset) override {
    if (!fd_.valid() || offset > stamp_.size ||
        ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return false;
    }
    offset_ = offset;
    at_end_ = offset_ == stamp_.size;
    return true;
  }
  std::uint64_t Size() const override { return stamp_.size; }
  FileStamp Stamp() const override { return stamp_; }

  Status Close() override { return fd_.reset() ? Status() : ErrnoStatus(errno, "closing", ""); }

 private:
  UniqueFd fd_;
  FileStamp stamp_;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
};

// The entry `name` of `dir_fd` itself, a link as the link.
bool StatEntry(int dir_fd, const std::string& name, struct stat* st) {
  return ::fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives a file or directory that this process made its owner's rights,
// whatever the file-creation mask took away.
bool GrantOwner(int fd, mode_t rights) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_mode & rights) == rights) return true;
  return ::fchmod(fd, (st.st_mode & 07777) | rights) == 0;
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.index = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.last_write = ToFileTime(st.st_mtim);
  stamp.change_time = ToFileTime(st.st_ctim);
  return stamp;
}

FileStamp StampOf(const struct statx& st) {
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
  stamp.index = st.stx_ino;
  stamp.size = st.stx_size;
  stamp.last_write = ToFileTime(
      {static_cast<time_t>(st.stx_mtime.tv_sec), static_cast<long>(st.stx_mtime.tv_nsec)});
  stamp.change_time = ToFileTime(
      {static_cast<time_t>(st.stx_ctime.tv_sec), static_cast<long>(st.stx_ctime.tv_nsec)});
  return stamp;
}

std::unique_ptr<ReadableFile> ReadableFileOf(UniqueFd fd, const FileStamp& stamp) {
  return std::make_unique<PosixReadableFile>(std::move(fd), stamp);
}

Status CreateFileAt(int dir_fd, const std::string& name, const std::string& path, bool hold,
                    std::unique_ptr<WritableFile>* file, bool readable) {
  file->reset();
  UniqueFd fd(::openat(dir_fd, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) return ErrnoStatus(errno, "creating", path);
  // Held from the start: a sweep that took the lock first in between, and
  // deleted the name, leaves this descriptor on a file without one.
  if (hold) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return ErrnoStatus(errno, "creating", path);
    struct stat opened{};
    struct stat named{};
    if (::fstat(fd.get(), &opened) != 0 || !StatEntry(dir_fd, name, &named) ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
      return ErrnoStatus(ENOENT, "creating", path);
    }
  }
  const bool granted = GrantOwner(fd.get(), kOwnerReadWrite) &&
                       (!readable || ::fchmod(fd.get(), kOwnerReadWrite | S_IRGRP | S_IROTH) == 0);
  std::FILE* stream = granted ? ::fdopen(fd.get(), "wb") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    return ErrnoStatus(error, "creating", path);
  }
  fd.release();  // the stream owns it now
  *file = std::make_unique<StdioWritableFile>(stream, path);
  return Status();
}

}  // namespace platform::posix

namespace platform {

bool SeekStream(std::FILE* stream, std::int64_t offset, int whence) {
  return ::fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t TellStream(std::FILE* stream) { return ::ftello(stream); }

Status StampOfStream(std::FILE* stream, const std::string& path, FileStamp* stamp) {
  struct stat st{};
  if (::fstat(::fileno(stream), &st) != 0) return ErrnoStatus(errno, "examining", path);
  *stamp = posix::StampOf(st);
  return Status();
}

Status SyncStream(std::FILE* stream, const std::string& path) {
  // The data and the size, which is what a read of the file needs; the
  // times can wait.
  if (::fdatasync(::fileno(stream)) != 0) return ErrnoStatus(errno, "syncing", path);
  return Status();
}

}  // namespace platform
