// What the tests of lost files share: the members of an archive as a
// reader finds them, and the check that every file of a set is on the disk
// or in an archive there.
#pragma once

#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ambrel::testing {

using Files = std::map<std::string, std::string>;  // name -> bytes

// The members of an archive whose bytes check out; none when it cannot be
// read.
inline Files MembersOf(const std::filesystem::path& archive) {
  Files members;
  unzFile zip = unzOpen64(archive.string().c_str());
  if (zip == nullptr) return members;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    char name[512] = {};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      break;
    }
    std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
    const int got =
        bytes.empty() ? 0
                      : unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    // The close checks the CRC-32 of what was read.
    if (unzCloseCurrentFile(zip) == UNZ_OK && got == static_cast<int>(bytes.size())) {
      members[name] = bytes;
    }
  }
  unzClose(zip);
  return members;
}

// Whether every file of `expected` (its bytes; the name only for the
// message) is somewhere below `root`: a regular file with those bytes, or a
// member with them of a zip archive there, other than `except`.
inline ::testing::AssertionResult EveryFileKept(const std::filesystem::path& root,
                                                const Files& expected,
                                                const std::filesystem::path& except = {}) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.is_symlink() || entry.path() == except) continue;
    found.push_back(ReadFile(entry.path()));
    if (entry.path().extension() == ".zip") {
      for (const auto& [name, bytes] : MembersOf(entry.path())) found.push_back(bytes);
    }
  }
  for (const auto& [name, bytes] : expected) {
    if (std::find(found.begin(), found.end(), bytes) == found.end()) {
      return ::testing::AssertionFailure() << name << " is lost";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ambrel::testing
