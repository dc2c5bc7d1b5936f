// Reading, writing and deleting files on Windows. Every file is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so that a link is opened as itself and then
// refused, and only after no directory on the way turned out to be a link.

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "stdio_writable_file.h"
#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A C stream over an open file handle, which it then owns; null (and the
// handle closed) when that fails.
std::FILE* StreamOf(UniqueHandle handle, int flags, const char* mode) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return nullptr;
  handle.release();  // the descriptor owns it now
  std::FILE* stream = ::_fdopen(fd, mode);
  if (stream == nullptr) ::_close(fd);
  return stream;
}

// A regular file open for reading through the C library's stream (fread,
// feof, fclose), read no further than its size at the open.
class WinReadableFile final : public ReadableFile {
 public:
  WinReadableFile(std::FILE* stream, const FileStamp& stamp) : stream_(stream), stamp_(stamp) {}
  ~WinReadableFile() override { Close(); }
  WinReadableFile(const WinReadableFile&) = delete;
  WinReadableFile& operator=(const WinReadableFile&) = delete;

  std::size_t Read(void* buffer, std::size_t n) override {
    if (stream_ == nullptr) return 0;
    const std::uint64_t left = stamp_.size - offset_;
    if (n > left) n = static_cast<std::size_t>(left);
    const std::size_t got = n > 0 ? std::fread(buffer, 1, n, stream_) : 0;
    offset_ += got;
    if (offset_ == stamp_.size || std::feof(stream_) != 0) at_end_ = true;
    return got;
  }
  bool AtEnd() const override { return at_end_; }
  bool Seek(std::uint64_t offset) override {
    if (stream_ == nullptr || offset > stamp_.size ||
        !SeekStream(stream_, static_cast<std::int64_t>(offset), SEEK_SET)) {
      return false;
    }
    offset_ = offset;
    at_end_ = offset_ == stamp_.size;
    return true;
  }
  std::uint64_t Size() const override { return stamp_.size; }
  FileStamp Stamp() const override { return stamp_; }
  Status Close() override {
    if (stream_ == nullptr) return Status();
    const int result = std::fclose(stream_);
    stream_ = nullptr;
    return result == 0 ? Status() : ErrnoStatus(errno, "closing", "");
  }

 private:
  std::FILE* stream_;
  FileStamp stamp_;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
};

}  // namespace

std::unique_ptr<ReadableFile> ReadableFileOf(UniqueHandle file) {
  FileStamp stamp;
  DWORD attributes = 0;
  if (!StampOf(file.get(), &stamp, &attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  std::FILE* stream = StreamOf(std::move(file), _O_RDONLY | _O_BINARY, "rb");
  if (stream == nullptr) return nullptr;
  return std::make_unique<WinReadableFile>(stream, stamp);
}

std::unique_ptr<WritableFile> WritableFileOf(UniqueHandle file, const std::string& path) {
  std::FILE* stream = StreamOf(std::move(file), _O_RDWR | _O_BINARY, "w+b");
  if (stream == nullptr) return nullptr;
  return std::make_unique<StdioWritableFile>(stream, path);
}

}  // namespace platform::win

namespace platform {

bool SeekStream(std::FILE* stream, std::int64_t offset, int whence) {
  return ::_fseeki64(stream, offset, whence) == 0;
}

std::int64_t TellStream(std::FILE* stream) { return ::_ftelli64(stream); }

Status StampOfStream(std::FILE* stream, const std::string& path, FileStamp* stamp) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle == -1) return ErrnoStatus(EBADF, "examining", path);
  DWORD attributes = 0;
  if (!win::StampOf(reinterpret_cast<HANDLE>(handle), stamp, &attributes)) {
    return win::WindowsStatus(::GetLastError(), "examining", path);
  }
  return Status();
}

Status SyncStream(std::FILE* stream, const std::string& path) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle == -1) return ErrnoStatus(EBADF, "syncing", path);
  if (::FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) == 0) {
    return win::WindowsStatus(::GetLastError(), "syncing", path);
  }
  return Status();
}

}  // namespace platform
