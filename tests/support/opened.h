// A test's folders and files opened as the library opens those it works
// in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

// What the library's by-path entry points do: the folder that holds the
// entry `path` names opened by its path (platform::OpenParent), then
// operation(folder, name) on the entry in it; the open's failure when the
// folder does not open.
template <class Operation>
platform::Status ByPath(const std::wstring& path, Operation operation) {
  std::unique_ptr<platform::Directory> folder;
  std::wstring name;
  const platform::Status opened = platform::OpenParent(path, &folder, &name);
  return opened.ok() ? operation(*folder, name) : opened;
}

// The stamp of the file `path` as a read of it notes it; empty, and the
// test failed, when it cannot be opened.
inline platform::FileStamp StampOfFile(const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file;
  const platform::Status opened =
      ByPath(std::filesystem::path(path).wstring(),
             [&](platform::Directory& folder, const std::wstring& name) {
               return folder.OpenChildForRead(name, &file);
             });
  EXPECT_TRUE(opened.ok()) << opened.ToString();
  return file != nullptr ? file->Stamp() : platform::FileStamp{};
}

}  // namespace ambrel::testing
