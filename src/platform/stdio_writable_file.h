// A file open for writing through the C library's buffered stream, as the
// zip writer's own file functions use it; each system opens the stream its
// own safe way and supplies the 64-bit seek and tell of its C library.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/env.h"

namespace platform {

// The stream's position, with 64-bit offsets; false / -1 on an error.
bool SeekStream(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t TellStream(std::FILE* stream);
// Waits until the stream's file, flushed, is on the disk; false on an
// error, whose reason it sets for `path`.
bool SyncStream(std::FILE* stream, const std::string& path);

// A failed write, seek, sync or close sets the thread's last failure from
// the C library's errno, with the path that the file was created under.
class StdioWritableFile final : public WritableFile {
 public:
  StdioWritableFile(std::FILE* stream, std::string path)
      : stream_(stream), path_(std::move(path)) {}
  ~StdioWritableFile() override { Close(); }
  StdioWritableFile(const StdioWritableFile&) = delete;
  StdioWritableFile& operator=(const StdioWritableFile&) = delete;

  std::size_t Write(const void* data, std::size_t n) override {
    const std::size_t written = stream_ != nullptr ? std::fwrite(data, 1, n, stream_) : 0;
    if (written < n) Failed("writing");
    return written;
  }
  std::size_t Read(void* buffer, std::size_t n) override {
    return stream_ != nullptr ? std::fread(buffer, 1, n, stream_) : 0;
  }
  bool Seek(std::int64_t offset, Origin origin) override {
    const int whence = origin == Origin::kBegin     ? SEEK_SET
                       : origin == Origin::kCurrent ? SEEK_CUR
                                                    : SEEK_END;
    if (stream_ == nullptr) return false;
    // The seek writes what the stream holds first; a failure of that is
    // the write's.
    if (std::fflush(stream_) != 0) return Failed("writing");
    return SeekStream(stream_, offset, whence) ? true : Failed("seeking");
  }
  std::int64_t Tell() override { return stream_ != nullptr ? TellStream(stream_) : -1; }
  bool Sync() override {
    if (stream_ != nullptr && std::fflush(stream_) != 0) return Failed("writing");
    return stream_ != nullptr && SyncStream(stream_, path_);
  }
  bool Close() override {
    if (stream_ == nullptr) return true;
    const int result = std::fclose(stream_);
    stream_ = nullptr;
    return result == 0 ? true : Failed("closing");
  }
  bool HasError() const override { return stream_ == nullptr || std::ferror(stream_) != 0; }

 private:
  // Sets the reason of the failed `operation`; false.
  bool Failed(const char* operation) const {
    SetLastFailure(ErrnoStatus(errno, operation, path_));
    return false;
  }

  std::FILE* stream_;
  std::string path_;
};

}  // namespace platform
