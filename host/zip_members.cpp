#include "zip_members.h"

namespace host {
namespace {

constexpr std::size_t kEndSize = 22;       // end of central directory record
constexpr std::size_t kLocatorSize = 20;   // Zip64 end of central directory locator
constexpr std::size_t kZip64EndSize = 56;  // Zip64 end of central directory record
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;

// The little-endian number of `bytes` bytes at `at`.
std::uint64_t Number(std::string_view data, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) {
    value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(k)]);
  }
  return value;
}

}  // namespace

namespace {

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kCentralSize = 46;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// What the end records tell: the member count and the central directory's
// offset.
struct EndRecords {
  std::uint64_t members = 0;
  std::uint64_t offset = 0;
};

std::optional<EndRecords> ReadEndRecords(std::string_view tail, std::uint64_t size) {
  if (tail.size() < kEndSize || tail.size() > size) return std::nullopt;
  // The end record is the last one whose comment reaches the archive's end
  // exactly; a signature inside a comment does not count.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (Number(tail, at, 4) != kEndSignature) continue;
    if (Number(tail, at + 20, 2) != tail.size() - at - kEndSize) continue;
    EndRecords records{Number(tail, at + 10, 2), Number(tail, at + 16, 4)};
    if (records.members != 0xFFFF && records.offset != 0xFFFFFFFF) return records;
    // Too many for the record: the Zip64 record holds the count, at the
    // offset that its locator, right before the end record, gives.
    if (at < kLocatorSize || Number(tail, at - kLocatorSize, 4) != kLocatorSignature) {
      return records;
    }
    const std::uint64_t offset = Number(tail, at - kLocatorSize + 8, 8);
    const std::uint64_t tail_start = size - tail.size();
    if (offset < tail_start || offset - tail_start + kZip64EndSize > tail.size()) {
      return std::nullopt;
    }
    const std::size_t record = static_cast<std::size_t>(offset - tail_start);
    if (Number(tail, record, 4) != kZip64EndSignature) return std::nullopt;
    return EndRecords{Number(tail, record + 32, 8), Number(tail, record + 48, 8)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> ZipMemberCount(std::string_view tail, std::uint64_t size) {
  const std::optional<EndRecords> records = ReadEndRecords(tail, size);
  if (!records) return std::nullopt;
  return records->members;
}

std::optional<std::uint64_t> ZipDirectoryOffset(std::string_view tail, std::uint64_t size) {
  const std::optional<EndRecords> records = ReadEndRecords(tail, size);
  if (!records || records->offset > size) return std::nullopt;
  return records->offset;
}

std::optional<std::map<std::string, std::uint64_t>> ZipMemberSizes(std::string_view directory,
                                                                   std::uint64_t members) {
  std::map<std::string, std::uint64_t> sizes;
  std::size_t at = 0;
  for (std::uint64_t member = 0; member < members; ++member) {
    if (directory.size() - at < kCentralSize || Number(directory, at, 4) != kCentralSignature) {
      return std::nullopt;
    }
    const auto name_length = static_cast<std::size_t>(Number(directory, at + 28, 2));
    const auto extra_length = static_cast<std::size_t>(Number(directory, at + 30, 2));
    const auto comment_length = static_cast<std::size_t>(Number(directory, at + 32, 2));
    const std::size_t whole = kCentralSize + name_length + extra_length + comment_length;
    if (directory.size() - at < whole) return std::nullopt;
    std::uint64_t size = Number(directory, at + 24, 4);
    if (size == 0xFFFFFFFF) {
      // The Zip64 extra field's first value is the uncompressed size.
      std::size_t extra = at + kCentralSize + name_length;
      const std::size_t extra_end = extra + extra_length;
      while (extra + 4 <= extra_end) {
        const auto length = static_cast<std::size_t>(Number(directory, extra + 2, 2));
        if (Number(directory, extra, 2) == kZip64ExtraId && length >= 8 &&
            extra + 4 + 8 <= extra_end) {
          size = Number(directory, extra + 4, 8);
          break;
        }
        extra += 4 + length;
      }
    }
    sizes[std::string(directory.substr(at + kCentralSize, name_length))] = size;
    at += whole;
  }
  return sizes;
}

}  // namespace host
