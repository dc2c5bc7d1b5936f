// The records of a zip archive that the writer mends on their way out to
// the file: the text mark of the central headers, which minizip's raw mode
// leaves out, and the zip64 end records, which minizip 1.1 writes only for a
// central directory beyond 4 GiB, not for 65,535 members and more (readers
// that trust the end record's 16-bit counts, unzip among them, then reject
// the archive).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::zip_records {

// From this number of members on the end record's 16-bit counts cannot
// hold the count.
inline constexpr std::uint64_t kZip64Members = 0xFFFF;
// The end record, and the zip64 locator that precedes it when there is one.
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
// The last bytes of an archive that the zip64 repair looks at.
inline constexpr std::size_t kTailSize = kZip64LocatorSize + kEndSize;

// Sets the internal attribute 1 in the central headers of the members that
// deflate found to be text, where minizip's own compression would have set
// it, as the central directory goes by in writes of any size. Each header
// is followed by its fixed part's lengths of name, extra field and comment;
// past the last member's header the data is the end, which passes as it is.
class CentralTextMarker {
 public:
  // Which members are text, in the order of the central directory.
  explicit CentralTextMarker(std::vector<bool> text) : text_(std::move(text)) {}

  // `data`, the next n bytes of the central directory, with the marks: data
  // itself, or a copy that stays valid until the next call.
  const char* Mark(const char* data, std::size_t n);

 private:
  static constexpr std::size_t kHeaderSize = 46;
  std::vector<bool> text_;
  // The header being passed, the offset in it, its size once known, and
  // its lengths of name, extra field and comment.
  std::size_t header_ = 0;
  std::size_t at_ = 0;
  std::size_t header_size_ = kHeaderSize;
  std::array<unsigned char, 6> lengths_{};
  std::string marked_;
};

// Keeps the last kTailSize bytes written: at the close, the end record and
// what precedes it.
class Tail {
 public:
  void Keep(const char* data, std::size_t n);
  std::string_view bytes() const;

 private:
  static constexpr std::size_t kKept = 4096;
  std::string tail_;
};

// What the end of an archive of `members` members needs, given its last
// bytes `tail` and its size: false when the tail ends in no end record.
// Otherwise *records holds the zip64 end record, its locator and the end
// record again, to be written at *at in place of the end record, or
// nothing when the zip64 records are there already.
bool Zip64End(std::string_view tail, std::uint64_t members, std::int64_t size, std::string* records,
              std::int64_t* at);

}  // namespace ambrel::zip_records
