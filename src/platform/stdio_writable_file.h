// A file open for writing through the C library's buffered stream, as the
// zip writer's own file functions use it; each system opens the stream its
// own safe way and supplies the 64-bit seek and tell of its C library.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/directory.h"

namespace platform {

// The stream's position, with 64-bit offsets; false / -1 on an error.
bool SeekStream(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t TellStream(std::FILE* stream);
// Waits until the stream's file, flushed, is on the disk; the failure of
// that for `path`.
Status SyncStream(std::FILE* stream, const std::string& path);
// The stream's file as its descriptor or handle tells it, for `path`.
Status StampOfStream(std::FILE* stream, const std::string& path, FileStamp* stamp);

// A failed write, seek, sync or close is told from the C library's errno,
// with the path that the file was created under, and the first one stays
// as the file's status().
class StdioWritableFile final : public WritableFile {
 public:
  // The stream's buffer: an archive's many small members go to the file
  // in blocks of this size rather than of the C library's few KiB.
  static constexpr std::size_t kStreamBuffer = 65536;

  StdioWritableFile(std::FILE* stream, std::string path) : stream_(stream), path_(std::move(path)) {
    // Before the stream's first use; should it refuse, the stream keeps
    // its own.
    if (stream_ != nullptr) std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer);
  }
  ~StdioWritableFile() override { Close(); }
  StdioWritableFile(const StdioWritableFile&) = delete;
  StdioWritableFile& operator=(const StdioWritableFile&) = delete;

  std::size_t Write(const void* data, std::size_t n) override {
    const std::size_t written = stream_ != nullptr ? std::fwrite(data, 1, n, stream_) : 0;
    if (written < n) Failed(ErrnoStatus(errno, "writing", path_));
    return written;
  }
  std::size_t Read(void* buffer, std::size_t n) override {
    return stream_ != nullptr ? std::fread(buffer, 1, n, stream_) : 0;
  }
  Status Seek(std::int64_t offset, Origin origin) override {
    const int whence = origin == Origin::kBegin     ? SEEK_SET
                       : origin == Origin::kCurrent ? SEEK_CUR
                                                    : SEEK_END;
    if (stream_ == nullptr) return Closed("seeking");
    // The seek writes what the stream holds first; a failure of that is
    // the write's.
    if (std::fflush(stream_) != 0) return Failed(ErrnoStatus(errno, "writing", path_));
    if (!SeekStream(stream_, offset, whence)) return Failed(ErrnoStatus(errno, "seeking", path_));
    return Status();
  }
  std::int64_t Tell() override { return stream_ != nullptr ? TellStream(stream_) : -1; }
  Status Sync() override {
    if (stream_ == nullptr) return Closed("syncing");
    if (std::fflush(stream_) != 0) return Failed(ErrnoStatus(errno, "writing", path_));
    return Failed(SyncStream(stream_, path_));
  }
  Status Close() override {
    if (stream_ == nullptr) return Status();
    const int result = std::fclose(stream_);
    stream_ = nullptr;
    return result == 0 ? Status() : Failed(ErrnoStatus(errno, "closing", path_));
  }
  Status status() const override { return status_; }
  Status Stamp(FileStamp* stamp) const override {
    *stamp = FileStamp();
    if (stream_ == nullptr) return Closed("examining");
    return StampOfStream(stream_, path_, stamp);
  }

 private:
  // Keeps the first failure as the file's status; returns `status`.
  Status Failed(Status status) {
    if (status_.ok()) status_ = status;
    return status;
  }
  // The failure of `operation` on a file closed already.
  Status Closed(const char* operation) const { return ErrnoStatus(EBADF, operation, path_); }

  // The stream's buffer, which outlives the stream: it is closed first.
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kStreamBuffer);
  std::FILE* stream_;
  std::string path_;
  Status status_;
};

}  // namespace platform
