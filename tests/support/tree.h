// The one dump of a folder's tree that the tests compare.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace ambrel::testing {

// Every entry below `root`, relative to it and joined with slashes, with
// the bytes of each file; links are not followed.
inline std::map<std::string, std::string> TreeOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    tree[name] = entry.is_regular_file() && !entry.is_symlink() ? ReadFile(entry.path())
                                                                : std::string("<not a file>");
  }
  return tree;
}

}  // namespace ambrel::testing
