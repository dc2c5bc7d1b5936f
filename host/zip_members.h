// The number of members of a zip archive, from its end records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// How many of the archive's last bytes hold its end records, whatever its
// comment: the end record with the longest comment, and the Zip64 ones.
inline constexpr std::size_t kZipEndRecordsSpan = 22 + 0xFFFF + 20 + 56;

// The member count that the archive's end records give. `tail` is the
// archive's last bytes (up to kZipEndRecordsSpan of them), `size` the
// archive's whole size. Nothing when there are no end records to read.
std::optional<std::uint64_t> ZipMemberCount(std::string_view tail, std::uint64_t size);

// Where the central directory begins, as the end records in `tail` (as
// above) give it; nothing when they cannot be read.
std::optional<std::uint64_t> ZipDirectoryOffset(std::string_view tail, std::uint64_t size);

// The members that the central directory at the start of `directory` (the
// archive's bytes from the directory's offset to its end) holds: each name
// as it is stored, with its uncompressed size. Nothing when a header is
// broken.
std::optional<std::map<std::string, std::uint64_t>> ZipMemberSizes(std::string_view directory,
                                                                   std::uint64_t members);

}  // namespace host
