// A test's folders and files opened as the library opens those it works
// in.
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

// The stamp of the file `path` as a read of it notes it; empty, and the
// test failed, when it cannot be opened.
inline platform::FileStamp StampOfFile(const std::string& path) {
  std::unique_ptr<platform::Directory> folder;
  std::wstring name;
  std::unique_ptr<platform::ReadableFile> file;
  platform::Status opened =
      platform::OpenParent(std::filesystem::path(path).wstring(), &folder, &name);
  if (opened.ok()) opened = folder->OpenChildForRead(name, &file);
  EXPECT_TRUE(opened.ok()) << opened.ToString();
  return file != nullptr ? file->Stamp() : platform::FileStamp{};
}

}  // namespace ambrel::testing
