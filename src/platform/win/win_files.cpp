// Reading, writing, deleting, renaming and locking files on Windows. Every
// file is opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a link is
// opened as itself and then refused, and only after no directory on the way
// turned out to be a link.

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
  std::uint64_t Size() const override { return stamp_.size; }
  FileStamp Stamp() const override { return stamp_; }
  bool Close() override {
    if (stream_ == nullptr) return true;
    const int result = std::fclose(stream_);
    stream_ = nullptr;
    return result == 0;
  }

 private:
  std::FILE* stream_;
  FileStamp stamp_;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
};

// A regular file on disk: no directory, no link, no device or pipe.
bool IsRegularFile(HANDLE file, FileStamp* stamp) {
  DWORD attributes = 0;
  return ::GetFileType(file) == FILE_TYPE_DISK && StampOf(file, stamp, &attributes) &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Opens `path` as itself, after checking the directories on its way.
UniqueHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags = 0) {
  if (!NoLinkOnTheWay(path)) return UniqueHandle();
  return UniqueHandle(::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                    flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

std::unique_ptr<ReadableFile> OpenWideRegularForRead(const std::wstring& path) {
  UniqueHandle file =
      OpenEntry(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  FileStamp stamp;
  if (!file.valid() || !IsRegularFile(file.get(), &stamp)) return nullptr;
  return ReadableFileOf(std::move(file));
}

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

bool WinEnv::RemoveFile(const std::string& path) {
  // DeleteFile keeps a read-only file, and takes a link as the link.
  return (NoLinkOnTheWay(FromAnsi(path)) && ::DeleteFileA(path.c_str()) != 0) ||
         FailedWithLastError("deleting", path);
}

bool WinEnv::MakeDirectory(const std::string& path) {
  return NoLinkOnTheWay(FromAnsi(path)) && ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

std::unique_ptr<ReadableFile> WinEnv::OpenForRead(const std::string& path) {
  std::unique_ptr<ReadableFile> file = OpenWideRegularForRead(FromAnsi(path));
  if (file == nullptr) FailedWithLastError("opening", path);
  return file;
}

std::unique_ptr<ReadableFile> WinEnv::OpenWideForRead(const std::wstring& system_path) {
  return OpenWideRegularForRead(system_path);
}

std::unique_ptr<WritableFile> WinEnv::CreateNewForWrite(const std::string& path) {
  // CREATE_NEW: only a name that no entry has, a link included.
  UniqueHandle file = OpenEntry(FromAnsi(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (!file.valid()) {
    FailedWithLastError("creating", path);
    return nullptr;
  }
  std::unique_ptr<WritableFile> writable = WritableFileOf(std::move(file), path);
  if (writable == nullptr) {
    SetLastFailure(ErrnoStatus(errno, "creating", path));
    ::DeleteFileA(path.c_str());
  }
  return writable;
}

std::unique_ptr<WritableFile> WritableFileOf(UniqueHandle file, const std::string& path) {
  std::FILE* stream = StreamOf(std::move(file), _O_RDWR | _O_BINARY, "w+b");
  if (stream == nullptr) return nullptr;
  return std::make_unique<StdioWritableFile>(stream, path);
}

bool WinEnv::RenameReplacing(const std::string& from, const std::string& to) {
  const std::wstring target = FromAnsi(to);
  if (!NoLinkOnTheWay(FromAnsi(from)) || !NoLinkOnTheWay(target)) {
    return FailedWithLastError("renaming", from);
  }
  // A read-only file at `to` stays. Windows' MoveFileEx refuses to replace
  // one, but not every implementation does (Wine 8 replaces it), so the
  // attribute of the entry itself (a link's own) is looked at first.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastFailure(WindowsStatus(ERROR_ACCESS_DENIED, "replacing", to));
    return false;
  }
  // MoveFileEx replaces a link as the link.
  return ::MoveFileExW(FromAnsi(from).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         FailedWithLastError("renaming", from);
}

bool WinEnv::RenameNoReplace(const std::string& from, const std::string& to) {
  const std::wstring source = FromAnsi(from);
  const std::wstring target = FromAnsi(to);
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry at `to`.
  return (NoLinkOnTheWay(source) && NoLinkOnTheWay(target) &&
          ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0) ||
         FailedWithLastError("renaming", from);
}

bool WinEnv::SyncDirectory(const std::string& path) {
  const std::wstring directory = FromAnsi(path);
  if (!NoLinkOnTheWay(directory, true)) return FailedWithLastError("syncing", path);
  // NTFS flushes a directory opened for writing; a file system that cannot
  // has the entries of the write-through moves on the disk already.
  const UniqueHandle handle(::CreateFileW(
      directory.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.valid()) ::FlushFileBuffers(handle.get());
  return true;
}

}  // namespace platform::win

namespace platform {

bool SeekStream(std::FILE* stream, std::int64_t offset, int whence) {
  return ::_fseeki64(stream, offset, whence) == 0;
}

std::int64_t TellStream(std::FILE* stream) { return ::_ftelli64(stream); }

bool SyncStream(std::FILE* stream, const std::string& path) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  return (handle != -1 && ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0) ||
         win::FailedWithLastError("syncing", path);
}

}  // namespace platform
