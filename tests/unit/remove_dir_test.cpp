// Directory removal on the POSIX platform layer: what goes, what stays, and
// the one line it logs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

namespace {

using ambrel::testing::ScopedEnv;

namespace fs = std::filesystem;
using ambrel::testing::LogCapture;
using Messages = std::vector<std::string>;
using Entries = std::set<std::string>;

constexpr char kNotFound[] = "Not found file.(RemoveDir)";

// A path in the library's wide form, with backslashes for separators.
std::wstring WindowsStyle(const fs::path& path) {
  std::wstring text = path.wstring();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  return text;
}

// Every entry below `root`, relative to it; links are not followed.
Entries EntriesBelow(const fs::path& root) {
  Entries entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(entry.path().lexically_relative(root).string());
  }
  return entries;
}

void MakeReadOnly(const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0444), 0); }

class RemoveDirTest : public ::testing::Test {
 protected:
  void ExpectLogForm() const {
    for (const auto& event : log_.events()) {
      EXPECT_EQ(event.level, 40000) << event.message;
      EXPECT_EQ(event.file, "Ambrel") << event.message;
      EXPECT_NE(event.function.find("RemoveDir"), std::string::npos) << event.function;
    }
  }

  ambrel::testing::TempDir dir_;
  const fs::path tree_ = dir_.path() / "log" / "Stabilitylog";
  LogCapture log_;
};

TEST_F(RemoveDirTest, WhatCannotBeListedLogsOnceAndStays) {
  dir_.Write("a file", "x");
  const fs::path cases[] = {dir_.path() / "missing", dir_.path() / "a file"};
  for (const fs::path& path : cases) {
    log_.clear();
    ambrel::RemoveDir(WindowsStyle(path));
    EXPECT_EQ(log_.messages(), Messages{kNotFound}) << path;
    ExpectLogForm();
  }
  EXPECT_EQ(EntriesBelow(dir_.path()), Entries{"a file"});
}

TEST_F(RemoveDirTest, EmptyDirectoryGoesSilently) {
  fs::create_directories(tree_);
  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_FALSE(fs::exists(tree_));
  EXPECT_TRUE(fs::exists(tree_.parent_path()));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(RemoveDirTest, NestedTreeGoesWithHiddenFilesLinksAndOddNames) {
  for (const char* file :
       {"a.log", ".hidden", "noext", "sub/b.txt", "sub/.hid/c", "sub/d/e/f/g", "back\\slash",
        "sp ace/x y", "caf\xC3\xA9", "raw\xFF\xFE", "sub/d/.e2/empty"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), file);
  }
  fs::create_directories(tree_ / "empty dir" / "deeper");
  fs::create_symlink(tree_ / "a.log", tree_ / "sub" / "file link");
  fs::create_symlink(tree_ / "gone", tree_ / "dangling link");

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_TRUE(log_.events().empty()) << log_.messages()[0];
}

TEST_F(RemoveDirTest, ReadOnlyFileDeepDownStaysWithItsDirectories) {
  for (const char* file : {"top.txt", "a/x.txt", "a/b/y.txt", "a/b/c/keep.txt", "a/b/c/z.txt",
                           "a/other/w.txt", "side/v.txt"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), file);
  }
  MakeReadOnly(tree_ / "a/b/c/keep.txt");

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_EQ(EntriesBelow(tree_), (Entries{"a", "a/b", "a/b/c", "a/b/c/keep.txt"}));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(RemoveDirTest, LinkToADirectoryOutsideGoesAndItsTargetKeepsEverything) {
  const fs::path outside = dir_.path() / "outside";
  dir_.Write("outside/kept.txt", "k");
  dir_.Write("outside/deep/kept2.txt", "k");
  dir_.Write("outside/lone file", "k");
  dir_.Write("log/Stabilitylog/inside.txt", "i");
  fs::create_directories(tree_ / "sub");
  fs::create_directory_symlink(outside, tree_ / "dir link");
  fs::create_directory_symlink(outside / "deep", tree_ / "sub" / "deep link");
  fs::create_symlink(outside / "lone file", tree_ / "file link");

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_EQ(EntriesBelow(outside), (Entries{"kept.txt", "deep", "deep/kept2.txt", "lone file"}));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(RemoveDirTest, FirstPathThroughALinkCountsAsMissing) {
  const fs::path target = dir_.path() / "target";
  dir_.Write("target/a/b.txt", "b");
  dir_.Write("target/Stabilitylog/c.txt", "c");
  // The folder itself is a link, or the folder above it is.
  const fs::path log_link = dir_.path() / "log-link";
  fs::create_directories(tree_.parent_path());
  fs::create_directory_symlink(target, tree_);
  fs::create_directory_symlink(target, log_link);
  for (const fs::path& path : {tree_, log_link / "Stabilitylog"}) {
    log_.clear();
    ambrel::RemoveDir(WindowsStyle(path));
    EXPECT_EQ(log_.messages(), Messages{kNotFound}) << path;
    EXPECT_TRUE(fs::is_symlink(tree_));
    EXPECT_EQ(EntriesBelow(target),
              (Entries{"a", "a/b.txt", "Stabilitylog", "Stabilitylog/c.txt"}));
  }
}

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

TEST_F(RemoveDirTest, SubdirectoryThatCannotBeListedLogsAndStaysWithItsParents) {
  for (const char* file : {"a/locked/inner.txt", "a/sibling/s.txt", "a/t.txt", "other/o.txt"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), file);
  }
  FaultyDirectoryEnv env({L"locked"}, nullptr);
  const ScopedEnv faulty(&env);

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_EQ(log_.messages(), Messages{kNotFound});
  ExpectLogForm();
  EXPECT_EQ(EntriesBelow(tree_), (Entries{"a", "a/locked", "a/locked/inner.txt"}));
}

TEST_F(RemoveDirTest, DirectorySwappedForALinkDuringTheWalkIsNotFollowed) {
  const fs::path outside = dir_.path() / "outside";
  dir_.Write("outside/precious.txt", "p");
  dir_.Write("log/Stabilitylog/victim/v.txt", "v");
  dir_.Write("log/Stabilitylog/w.txt", "w");
  // Once the walk has seen "victim" as a directory, it becomes a link.
  FaultyDirectoryEnv env({}, [&](const std::wstring& name) {
    if (name != L"victim") return;
    fs::rename(tree_ / "victim", dir_.path() / "moved");
    fs::create_directory_symlink(outside, tree_ / "victim");
  });
  const ScopedEnv faulty(&env);

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_EQ(EntriesBelow(outside), Entries{"precious.txt"});
  EXPECT_EQ(log_.messages(), Messages{kNotFound});
  EXPECT_EQ(EntriesBelow(tree_), Entries{"victim"});
}

}  // namespace

namespace {

// The stamp of a file as a read of it notes it.
platform::FileStamp StampOf(const fs::path& file) {
  auto read = platform::CurrentEnv().OpenForRead(file.string());
  EXPECT_NE(read, nullptr) << file;
  return read != nullptr ? read->Stamp() : platform::FileStamp{};
}

TEST_F(RemoveDirTest, WithAnArchivedSetOnlyWhatIsSafeInTheArchiveGoes) {
  for (const char* file : {"archived.txt", "sub/archived.txt", "sub/deep/archived.txt",
                           "sub/deep/new.txt", "grown.log", "other/new.txt", "back\\slash"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), "data");
  }
  dir_.Write("log/Stabilitylog/back/slash", "data");
  ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_.path() / "outside", tree_ / "dangling");
  fs::create_directories(tree_ / "empty" / "deeper");

  ambrel::ArchivedPaths archived;
  for (const char* file :
       {"archived.txt", "sub/archived.txt", "sub/deep/archived.txt", "grown.log", "back/slash"}) {
    archived.emplace(WindowsStyle(tree_ / file), StampOf(tree_ / file));
  }
  std::ofstream(tree_ / "grown.log", std::ios::app) << "appended while archived";

  ambrel::RemoveDir(WindowsStyle(tree_), archived);
  // "back\slash" is not "back/slash", though both have the same library path.
  EXPECT_EQ(EntriesBelow(tree_), (Entries{"grown.log", "sub", "sub/deep", "sub/deep/new.txt",
                                          "other", "other/new.txt", "back\\slash"}));
  EXPECT_TRUE(log_.events().empty());

  // Once everything is in the set, nothing stays.
  archived.clear();
  for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
    if (entry.is_regular_file() && entry.path().filename() != "back\\slash") {
      archived.emplace(WindowsStyle(entry.path()), StampOf(entry.path()));
    }
  }
  ambrel::RemoveDir(WindowsStyle(tree_), archived);
  EXPECT_TRUE(fs::exists(tree_ / "back\\slash"));  // no set can name it
  fs::remove(tree_ / "back\\slash");
  ambrel::RemoveDir(WindowsStyle(tree_), archived);
  EXPECT_FALSE(fs::exists(tree_));
}

}  // namespace
