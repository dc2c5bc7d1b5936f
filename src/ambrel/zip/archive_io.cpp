#include "zip/archive_io.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace ambrel {
namespace {

// Archive writes smaller than kGatheredWrite are gathered, up to
// kPendingSize bytes, before they go to the file.
constexpr std::size_t kGatheredWrite = 1024;
constexpr std::size_t kPendingSize = 65536;

}  // namespace

zlib_filefunc64_def ArchiveIo::Functions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &Open;
  functions.zread_file = &Read;
  functions.zwrite_file = &Write;
  functions.ztell64_file = &Tell;
  functions.zseek64_file = &Seek;
  functions.zclose_file = &Close;
  functions.zerror_file = &TestError;
  // Each callback finds its state through this pointer, so the object must live as long as minizip
  // uses the table.
  functions.opaque = this;
  return functions;
}

void ArchiveIo::set_members(std::vector<bool> text) {
  members_ = text.size();
  marker_.emplace(std::move(text));
}

bool ArchiveIo::Flush() {
  if (pending_.empty()) return true;
  const std::size_t written =
      Reach(pending_start_) ? WriteToFile(pending_.data(), pending_.size()) : 0;
  // After a short write the whole buffer is still dropped: with 100 bytes pending and 60 written,
  // file_position_ gains 60, pending_start_ gains 100, and the result is false.
  file_position_ += static_cast<std::int64_t>(written);
  const bool flushed = written == pending_.size();
  pending_start_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
  return flushed;
}

voidpf ArchiveIo::Open(voidpf opaque, const void* name, int mode) {
  if (name == nullptr || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0) return nullptr;
  return &Self(opaque)->file_;
}

uLong ArchiveIo::Read(voidpf opaque, voidpf, void* buffer, uLong size) {
  ArchiveIo* self = Self(opaque);
  // Gathered bytes go out first, or the read would miss them.
  if (!self->Flush() || !self->Reach(self->position_)) return 0;
  const std::size_t got = self->file_.Read(buffer, size);
  self->file_position_ += static_cast<std::int64_t>(got);
  self->position_ = self->file_position_;
  self->pending_start_ = self->position_;
  return static_cast<uLong>(got);
}

uLong ArchiveIo::Write(voidpf opaque, voidpf, const void* buffer, uLong size) {
  ArchiveIo* self = Self(opaque);
  const char* data = static_cast<const char*>(buffer);
  if (!self->marker_) return static_cast<uLong>(self->Put(data, size));
  // The central directory and the end record, the last bytes of which the
  // close looks at.
  data = self->marker_->Mark(data, size);
  const std::size_t written = self->Put(data, size);
  self->tail_.Keep(data, written);
  return static_cast<uLong>(written);
}

ZPOS64_T ArchiveIo::Tell(voidpf opaque, voidpf) {
  return static_cast<ZPOS64_T>(Self(opaque)->position_);
}

long ArchiveIo::Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  ArchiveIo* self = Self(opaque);
  std::int64_t from = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      from = self->position_;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      from = self->size_;
      break;
    default:
      return -1;
  }
  // The offset is unsigned, so a backward move arrives wrapped: 2^64 - 4 from position 100 gives
  // 96.
  const std::int64_t to = from + static_cast<std::int64_t>(offset);
  if (to < 0) return -1;
  self->position_ = to;
  return 0;
}

int ArchiveIo::Close(voidpf opaque, voidpf) {
  ArchiveIo* self = Self(opaque);
  const bool ended = self->members_ < zip_records::kZip64Members || self->CompleteZip64End();
  // Must follow CompleteZip64End, which puts its records through Put and may leave them in the
  // buffer; it runs even if that step failed.
  const bool flushed = self->Flush();
  return ended && flushed ? 0 : EOF;
}

int ArchiveIo::TestError(voidpf opaque, voidpf) {
  return Self(opaque)->file_.status().ok() ? 0 : 1;
}

std::size_t ArchiveIo::WriteToFile(const char* data, std::size_t n) {
  const std::size_t written = file_.Write(data, n);
  if (written < n && failure_.ok()) failure_ = file_.status();
  return written;
}

bool ArchiveIo::Reach(std::int64_t offset) {
  if (file_position_ == offset) return true;
  if (const platform::Status sought = file_.Seek(offset, platform::WritableFile::Origin::kBegin);
      !sought.ok()) {
    if (failure_.ok()) failure_ = sought;
    return false;
  }
  file_position_ = offset;
  return true;
}

std::size_t ArchiveIo::Put(const char* data, std::size_t n) {
  const std::int64_t pending_end = pending_start_ + static_cast<std::int64_t>(pending_.size());
  // Most writes are a small one right after the last: a header's fields.
  if (position_ == pending_end && n < kGatheredWrite && pending_.size() + n <= kPendingSize) {
    pending_.insert(pending_.end(), data, data + n);
    position_ += static_cast<std::int64_t>(n);
    size_ = std::max(size_, position_);
    return n;
  }
  if (position_ < pending_start_ || position_ > pending_end) {
    if (!Flush()) return 0;
    pending_start_ = position_;
  }
  const auto offset = static_cast<std::size_t>(position_ - pending_start_);
  std::size_t written = 0;
  if (n < kGatheredWrite && offset + n <= kPendingSize) {
    if (offset + n > pending_.size()) pending_.resize(offset + n);
    std::copy(data, data + n, pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    written = n;
  } else {
    if (!Flush() || !Reach(position_)) return 0;
    written = WriteToFile(data, n);
    file_position_ += static_cast<std::int64_t>(written);
    pending_start_ = file_position_;
  }
  position_ += static_cast<std::int64_t>(written);
  size_ = std::max(size_, position_);
  return written;
}

bool ArchiveIo::CompleteZip64End() {
  std::string records;
  std::int64_t at = 0;
  if (!zip_records::Zip64End(tail_.bytes(), members_, position_, &records, &at)) return false;
  if (records.empty()) return true;
  // The records end with a copy of the end record, so writing from its offset replaces it without
  // losing it.
  position_ = at;
  return Put(records.data(), records.size()) == records.size();
}

}  // namespace ambrel
