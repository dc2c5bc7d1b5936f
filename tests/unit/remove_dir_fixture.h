// What the tests of directory removal share (remove_dir_test.cpp and the
// POSIX-only remove_dir_posix_test.cpp): a log folder in a test directory,
// the listing of a tree, and a directory with faults of a test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collect/remove_dir.h"
#include "platform/env.h"
#include "support/log_capture.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace ambrel::testing {

using Entries = std::set<std::string>;

inline constexpr char kNotFound[] = "Not found file.(RemoveDir)";

// A path in the library's wide form, with backslashes for separators.
inline std::wstring WindowsStyle(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  return text;
}

// Every entry below `root`, relative to it and joined with slashes; links
// are not followed.
inline Entries EntriesBelow(const std::filesystem::path& root) {
  Entries entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    entries.insert(entry.path().lexically_relative(root).generic_string());
  }
  return entries;
}

class RemoveDirTest : public ::testing::Test {
 protected:
  void ExpectLogForm() const {
    for (const auto& event : log_.events()) {
      EXPECT_EQ(event.level, 40000) << event.message;
      EXPECT_EQ(event.file, "Ambrel") << event.message;
      EXPECT_NE(event.function.find("RemoveDir"), std::string::npos) << event.function;
    }
  }

  TempDir dir_;
  const std::filesystem::path tree_ = dir_.path() / "log" / "Stabilitylog";
  LogCapture log_;
};

// A directory that forwards to the system's, with faults of a test's
// choosing: children that cannot be listed, and a hook run before an entry
// is handed out.
class FaultyDirectory : public platform::Directory {
 public:
  using Hook = std::function<void(const std::wstring& name)>;
  FaultyDirectory(std::unique_ptr<platform::Directory> real, std::set<std::wstring> unlistable,
                  Hook before_entry)
      : real_(std::move(real)),
        unlistable_(std::move(unlistable)),
        before_entry_(std::move(before_entry)) {}

  bool Next(platform::FindDataW* data) override {
    if (!real_->Next(data)) return false;
    if (before_entry_) before_entry_(data->name);
    return true;
  }
  std::unique_ptr<platform::Directory> OpenChild(const std::wstring& name) override {
    if (unlistable_.count(name) != 0) return nullptr;
    std::unique_ptr<platform::Directory> child = real_->OpenChild(name);
    if (child == nullptr) return nullptr;
    return std::make_unique<FaultyDirectory>(std::move(child), unlistable_, before_entry_);
  }
  bool RemoveChildFile(const std::wstring& name) override { return real_->RemoveChildFile(name); }
  bool RemoveChildFileIfUnchanged(const std::wstring& name,
                                  const platform::FileStamp& stamp) override {
    return real_->RemoveChildFileIfUnchanged(name, stamp);
  }
  bool RemoveChildDirectory(const std::wstring& name) override {
    return real_->RemoveChildDirectory(name);
  }

 private:
  std::unique_ptr<platform::Directory> real_;
  std::set<std::wstring> unlistable_;
  Hook before_entry_;
};

class FaultyDirectoryEnv : public platform::EnvWrapper {
 public:
  FaultyDirectoryEnv(std::set<std::wstring> unlistable, FaultyDirectory::Hook before_entry)
      : EnvWrapper(platform::DefaultEnv()),
        unlistable_(std::move(unlistable)),
        before_entry_(std::move(before_entry)) {}
  std::unique_ptr<platform::Directory> OpenDirectory(const std::wstring& path) override {
    std::unique_ptr<platform::Directory> real = target().OpenDirectory(path);
    if (real == nullptr) return nullptr;
    return std::make_unique<FaultyDirectory>(std::move(real), unlistable_, before_entry_);
  }

 private:
  std::set<std::wstring> unlistable_;
  FaultyDirectory::Hook before_entry_;
};

}  // namespace ambrel::testing
