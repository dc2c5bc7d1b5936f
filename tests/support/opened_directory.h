// A test's folder opened as the library opens the folders it works in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/env.h"

namespace ambrel::testing {

// The directory `path`, opened by the system's own layer; null, and the
// test failed, when it cannot be opened.
inline std::unique_ptr<platform::Directory> OpenedDirectory(const std::filesystem::path& path) {
  std::unique_ptr<platform::Directory> directory;
  const platform::Status opened = platform::DefaultEnv().OpenDirectory(path.wstring(), &directory);
  EXPECT_TRUE(opened.ok()) << opened.ToString();
  return directory;
}

}  // namespace ambrel::testing
