// What the tests of directory removal share (remove_dir_test.cpp and the
// POSIX-only remove_dir_posix_test.cpp): a log folder in a test directory,
// the listing of a tree, and a directory with faults of a test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collect/remove_dir.h"
#include "platform/env.h"
#include "support/faulty_directory.h"
#include "support/log_capture.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "support/tree.h"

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

// The names of the entries of TreeOf(root).
inline Entries EntriesBelow(const std::filesystem::path& root) {
  Entries entries;
  for (const auto& [name, bytes] : TreeOf(root)) entries.insert(name);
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

  // Removes the tree as the collection does: its folder held open, and the
  // tree by its name there, only while it is the directory opened here
  // (the one the archive would have listed).
  void RemoveHeld(const ambrel::ArchivedFiles& archived) {
    std::unique_ptr<platform::Directory> log;
    ASSERT_TRUE(platform::CurrentEnv().OpenDirectory(tree_.parent_path().wstring(), &log).ok());
    std::unique_ptr<platform::Directory> walked;
    platform::FileId id;
    if (log->OpenChild(L"Stabilitylog", &walked).ok()) id = walked->Id();
    walked.reset();
    ambrel::RemoveDir(*log, L"Stabilitylog", id, archived, WindowsStyle(tree_.parent_path()));
  }

  TempDir dir_;
  const std::filesystem::path tree_ = dir_.path() / "log" / "Stabilitylog";
  LogCapture log_;
};

}  // namespace ambrel::testing
