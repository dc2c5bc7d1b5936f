/*
 * Reads a committed archive back from its path and gives its size, member count and SHA-256, or
 * the reason it could not. Identity, size and contents all come from one open file, and the cheap
 * comparisons run before the whole file is hashed.
 */
#include "archive_facts.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_system.h"
#include "sha256.h"
#include "zip_members.h"

namespace host {
namespace {

constexpr std::size_t kBlock = 1 << 16;

// Reads only the file's tail; `length` never exceeds `size`, so the offset cannot wrap for a short
// file.
std::optional<std::uint64_t> MemberCount(ReadOnlyFile& file) {
  const std::uint64_t size = file.Size();
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipEndRecordsSpan));
  std::string tail(length, '\0');
  if (!file.ReadAt(size - length, tail.data(), length)) return std::nullopt;
  return ZipMemberCount(tail, size);
}

std::string DigestOf(ReadOnlyFile& file) {
  Sha256 digest;
  std::vector<char> block(kBlock);
  for (std::uint64_t at = 0; at < file.Size();) {
    // The last block may be short: 70000 bytes are read as 65536, then 4464.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, file.Size() - at));
    if (!file.ReadAt(at, block.data(), n)) return {};
    digest.Update(block.data(), n);
    at += n;
  }
  return digest.HexDigest();
}

}  // namespace

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first, so 0x3C gives "3c".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

ArchiveReadBack ReadArchiveFacts(const CommittedArchive& committed) {
  const std::u8string utf8(committed.path.begin(), committed.path.end());
  const std::filesystem::path path(utf8);
  const std::unique_ptr<ReadOnlyFile> file = OpenReadOnly(path);
  if (file == nullptr) {
    std::error_code error;
    // The link itself is examined, so a dangling link counts as there and gives kNotOpened, not
    // kGone.
    const bool there = std::filesystem::symlink_status(path, error).type() !=
                       std::filesystem::file_type::not_found;
    return {std::nullopt, there ? ReadBackFailure::kNotOpened : ReadBackFailure::kGone};
  }
  if (file->Volume() != committed.volume || file->Index() != committed.index) {
    return {std::nullopt, ReadBackFailure::kReplaced};
  }
  // A committed size of 0 skips this comparison.
  if (committed.size != 0 && file->Size() != committed.size) {
    return {std::nullopt, ReadBackFailure::kChanged};
  }
  ArchiveFacts facts;
  facts.size = file->Size();
  facts.members = MemberCount(*file);
  facts.sha256 = DigestOf(*file);
  // Only a failed read leaves the digest empty; a missing member count is no failure.
  if (facts.sha256.empty()) return {std::nullopt, ReadBackFailure::kNotRead};
  return {facts, ReadBackFailure::kNone};
}

}  // namespace host
