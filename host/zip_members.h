// The number of members of a zip archive, from its end records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// How many of the archive's last bytes hold its end records, whatever its
// comment: the end record with the longest comment, and the Zip64 ones.
inline constexpr std::size_t kZipEndRecordsSpan = 22 + 0xFFFF + 20 + 56;

// The member count that the archive's end records give. `tail` is the
// archive's last bytes (up to kZipEndRecordsSpan of them), `size` the
// archive's whole size. Nothing when there are no end records to read.
std::optional<std::uint64_t> ZipMemberCount(std::string_view tail, std::uint64_t size);

}  // namespace host
