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

std::optional<std::uint64_t> ZipMemberCount(std::string_view tail, std::uint64_t size) {
  if (tail.size() < kEndSize || tail.size() > size) return std::nullopt;
  // The end record is the last one whose comment reaches the archive's end
  // exactly; a signature inside a comment does not count.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (Number(tail, at, 4) != kEndSignature) continue;
    if (Number(tail, at + 20, 2) != tail.size() - at - kEndSize) continue;
    const std::uint64_t count = Number(tail, at + 10, 2);
    if (count != 0xFFFF) return count;
    // Too many for the record: the Zip64 record holds the count, at the
    // offset that its locator, right before the end record, gives.
    if (at < kLocatorSize || Number(tail, at - kLocatorSize, 4) != kLocatorSignature) {
      return count;
    }
    const std::uint64_t offset = Number(tail, at - kLocatorSize + 8, 8);
    const std::uint64_t tail_start = size - tail.size();
    if (offset < tail_start || offset - tail_start + kZip64EndSize > tail.size()) {
      return std::nullopt;
    }
    const std::size_t record = static_cast<std::size_t>(offset - tail_start);
    if (Number(tail, record, 4) != kZip64EndSignature) return std::nullopt;
    return Number(tail, record + 32, 8);
  }
  return std::nullopt;
}

}  // namespace host
