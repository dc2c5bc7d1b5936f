// Reading, writing, deleting and renaming files on POSIX, with the Windows
// rules the library expects: a read opens regular files only and never
// waits for a writer; a read-only file is neither deleted nor replaced.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/posix/posix_env.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

// A regular file open for reading, by its descriptor.
class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // Takes the file for reading when it is a regular file: its size is
  // noted and reads wait for data again.
  bool AcceptRegular() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  std::size_t Read(void* buffer, std::size_t n) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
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
    return done;
  }

  bool AtEnd() const override { return at_end_; }
  std::uint64_t Size() const override { return size_; }

  bool Close() override { return !fd_.valid() || ::close(fd_.release()) == 0; }

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  bool at_end_ = false;
};

// A file open for writing through the C library's buffered stream, as the
// zip writer's own file functions use it.
class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(std::FILE* file) : file_(file) {}
  ~PosixWritableFile() override { Close(); }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  std::size_t Write(const void* data, std::size_t n) override {
    return file_ != nullptr ? std::fwrite(data, 1, n, file_) : 0;
  }
  std::size_t Read(void* buffer, std::size_t n) override {
    return file_ != nullptr ? std::fread(buffer, 1, n, file_) : 0;
  }
  bool Seek(std::int64_t offset, Origin origin) override {
    const int whence = origin == Origin::kBegin     ? SEEK_SET
                       : origin == Origin::kCurrent ? SEEK_CUR
                                                    : SEEK_END;
    return file_ != nullptr && ::fseeko(file_, static_cast<off_t>(offset), whence) == 0;
  }
  std::int64_t Tell() override { return file_ != nullptr ? ::ftello(file_) : -1; }
  bool Close() override {
    if (file_ == nullptr) return true;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result == 0;
  }
  bool HasError() const override { return file_ == nullptr || std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
};

// A file (not a link) without its owner's write bit.
bool IsReadOnlyFile(const std::string& system_path) {
  struct stat st {};
  return ::lstat(system_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
         (st.st_mode & S_IWUSR) == 0;
}

}  // namespace

bool PosixEnv::RemoveFile(const std::string& path) {
  const std::string system_path = SystemPath(path);
  if (IsReadOnlyFile(system_path)) return false;
  return ::unlink(system_path.c_str()) == 0;
}

std::unique_ptr<ReadableFile> PosixEnv::OpenForRead(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer cannot hold the open.
  UniqueFd fd(::open(SystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  auto file = std::make_unique<PosixReadableFile>(std::move(fd));
  if (!file->AcceptRegular()) return nullptr;
  return file;
}

std::unique_ptr<WritableFile> PosixEnv::CreateForWrite(const std::string& path) {
  std::FILE* file = std::fopen(SystemPath(path).c_str(), "wbe");
  if (file == nullptr) return nullptr;
  return std::make_unique<PosixWritableFile>(file);
}

bool PosixEnv::RenameReplacing(const std::string& from, const std::string& to) {
  const std::string target = SystemPath(to);
  if (IsReadOnlyFile(target)) return false;
  return ::rename(SystemPath(from).c_str(), target.c_str()) == 0;
}

}  // namespace platform::posix
