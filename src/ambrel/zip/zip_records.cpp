#include "zip/zip_records.h"

#include <algorithm>

namespace ambrel::zip_records {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// Where in a central header the lengths of the name, the extra field and
// the comment begin, and its internal attributes.
constexpr std::size_t kLengthsAt = 28;
constexpr std::size_t kInternalAttributesAt = 36;

// Little-endian fields of zip records.
void PutLittleEndian(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
std::uint32_t GetLittleEndian32(std::string_view in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  }
  return value;
}

// The zip64 end record and its locator, then the end record `end` again:
// what takes the place of `end`, which lies at `end_offset`, in an archive
// of `members` members.
std::string Zip64EndRecords(std::string_view end, std::uint64_t members, std::uint64_t end_offset) {
  std::string records;
  PutLittleEndian(&records, kZip64EndSignature, 4);
  PutLittleEndian(&records, 44, 8);                          // size of the rest of the record
  PutLittleEndian(&records, 45, 2);                          // version made by: 4.5, zip64
  PutLittleEndian(&records, 45, 2);                          // version needed to extract
  PutLittleEndian(&records, 0, 4);                           // this disk
  PutLittleEndian(&records, 0, 4);                           // disk of the central directory
  PutLittleEndian(&records, members, 8);                     // members on this disk
  PutLittleEndian(&records, members, 8);                     // members in all
  PutLittleEndian(&records, GetLittleEndian32(end, 12), 8);  // central directory size
  PutLittleEndian(&records, GetLittleEndian32(end, 16), 8);  // and offset
  PutLittleEndian(&records, kZip64LocatorSignature, 4);
  PutLittleEndian(&records, 0, 4);  // disk of the zip64 end record
  PutLittleEndian(&records, end_offset, 8);
  PutLittleEndian(&records, 1, 4);  // number of disks
  records += end;
  return records;
}

}  // namespace

const char* CentralTextMarker::Mark(const char* data, std::size_t n) {
  const char* out = data;
  std::size_t i = 0;
  while (i < n && header_ < text_.size()) {
    if (at_ >= kHeaderSize) {
      // The name, the extra field and the comment.
      const std::size_t skip = std::min(n - i, header_size_ - at_);
      i += skip;
      at_ += skip;
    } else {
      if (at_ >= kLengthsAt && at_ < kLengthsAt + lengths_.size()) {
        lengths_[at_ - kLengthsAt] = static_cast<unsigned char>(data[i]);
        if (at_ == kLengthsAt + lengths_.size() - 1) {
          header_size_ = kHeaderSize;
          for (std::size_t k = 0; k < lengths_.size(); k += 2) {
            header_size_ += lengths_[k] | (std::size_t{lengths_[k + 1]} << 8);
          }
        }
      }
      if (at_ == kInternalAttributesAt && text_[header_]) {
        if (out == data) {
          marked_.assign(data, n);
          out = marked_.data();
        }
        marked_[i] = 1;
      }
      ++i;
      ++at_;
    }
    if (at_ == header_size_) {
      ++header_;
      at_ = 0;
      header_size_ = kHeaderSize;
    }
  }
  return out;
}

void Tail::Keep(const char* data, std::size_t n) {
  if (n >= kTailSize) {
    tail_.assign(data + n - kTailSize, kTailSize);
    return;
  }
  // Small writes gather up to kKept bytes before the front goes at once.
  if (tail_.size() + n > kKept) tail_.erase(0, tail_.size() - (kTailSize - std::min(n, kTailSize)));
  tail_.append(data, n);
}

std::string_view Tail::bytes() const {
  const std::string_view kept(tail_);
  return kept.size() > kTailSize ? kept.substr(kept.size() - kTailSize) : kept;
}

bool Zip64End(std::string_view tail, std::uint64_t members, std::int64_t size, std::string* records,
              std::int64_t* at) {
  records->clear();
  if (tail.size() < kTailSize) return false;
  const std::string_view end = tail.substr(kZip64LocatorSize);
  if (GetLittleEndian32(end, 0) != kEndSignature) return false;
  if (GetLittleEndian32(tail, 0) == kZip64LocatorSignature) return true;
  const std::int64_t end_offset = size - static_cast<std::int64_t>(kEndSize);
  if (end_offset < 0) return false;
  *records = Zip64EndRecords(end, members, static_cast<std::uint64_t>(end_offset));
  *at = end_offset;
  return true;
}

}  // namespace ambrel::zip_records
