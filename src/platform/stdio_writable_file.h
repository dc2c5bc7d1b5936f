// A file open for writing through the C library's buffered stream, as the
// zip writer's own file functions use it; each system opens the stream its
// own safe way and supplies the 64-bit seek and tell of its C library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/env.h"

namespace platform {

// The stream's position, with 64-bit offsets; false / -1 on an error.
bool SeekStream(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t TellStream(std::FILE* stream);
// Waits until the stream's file, flushed, is on the disk; false on an error.
bool SyncStream(std::FILE* stream);

class StdioWritableFile final : public WritableFile {
 public:
  explicit StdioWritableFile(std::FILE* stream) : stream_(stream) {}
  ~StdioWritableFile() override { Close(); }
  StdioWritableFile(const StdioWritableFile&) = delete;
  StdioWritableFile& operator=(const StdioWritableFile&) = delete;

  std::size_t Write(const void* data, std::size_t n) override {
    return stream_ != nullptr ? std::fwrite(data, 1, n, stream_) : 0;
  }
  std::size_t Read(void* buffer, std::size_t n) override {
    return stream_ != nullptr ? std::fread(buffer, 1, n, stream_) : 0;
  }
  bool Seek(std::int64_t offset, Origin origin) override {
    const int whence = origin == Origin::kBegin     ? SEEK_SET
                       : origin == Origin::kCurrent ? SEEK_CUR
                                                    : SEEK_END;
    return stream_ != nullptr && SeekStream(stream_, offset, whence);
  }
  std::int64_t Tell() override { return stream_ != nullptr ? TellStream(stream_) : -1; }
  bool Sync() override {
    return stream_ != nullptr && std::fflush(stream_) == 0 && SyncStream(stream_);
  }
  bool Close() override {
    if (stream_ == nullptr) return true;
    const int result = std::fclose(stream_);
    stream_ = nullptr;
    return result == 0;
  }
  bool HasError() const override { return stream_ == nullptr || std::ferror(stream_) != 0; }

 private:
  std::FILE* stream_;
};

}  // namespace platform
