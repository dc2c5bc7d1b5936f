// Directory removal through the platform layer: what goes, what stays, and
// the one line it logs. Links, and directories swapped for links, are in
// remove_dir_posix_test.cpp: Wine cannot make them.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collect/remove_dir.h"
#include "imported/suite.h"
#include "platform/env.h"
#include "remove_dir_fixture.h"
#include "support/faulty_directory.h"
#include "support/opened.h"
#include "support/system.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::EntriesBelow;
using ambrel::testing::FaultyDirectoryEnv;
using ambrel::testing::kNotFound;
using ambrel::testing::kPosix;
using ambrel::testing::MakeFifo;
using ambrel::testing::RemoveDirTest;
using ambrel::testing::ScopedEnv;
using ambrel::testing::WindowsStyle;
using Entries = ambrel::testing::Entries;
using Messages = std::vector<std::string>;

// Read-only for everyone: on Windows, the read-only attribute.
void MakeReadOnly(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// The stamp of a file as a read of it notes it.
platform::FileStamp StampOf(const fs::path& file) {
  return ambrel::testing::StampOfFile(file.string());
}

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
  std::vector<std::string> files = {"a.log",      ".hidden",     "noext",
                                    "sub/b.txt",  "sub/.hid/c",  "sub/d/e/f/g",
                                    "sp ace/x y", "caf\xC3\xA9", "sub/d/.e2/empty"};
  // Names that only POSIX systems can give: a backslash, bytes that are no
  // UTF-8.
  if (kPosix) files.insert(files.end(), {"back\\slash", "raw\xFF\xFE"});
  for (const std::string& file : files) dir_.Write("log/Stabilitylog/" + file, file);
  fs::create_directories(tree_ / "empty dir" / "deeper");
  if (kPosix) {
    fs::create_symlink(tree_ / "a.log", tree_ / "sub" / "file link");
    fs::create_symlink(tree_ / "gone", tree_ / "dangling link");
  }

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_TRUE(log_.events().empty()) << log_.messages()[0];
}

// Links to directories that Wine cannot make, over the fake directory: each
// is removed as itself and never entered, and one that the system opens as
// its target (Wine 8's Unix link) stays, logged: a delete would remove the
// empty folder it points to.
TEST_F(RemoveDirTest, DirectoryLinksGoAsThemselvesAndNeverAsTheirTargets) {
  struct Case {
    const char* kind;
    bool opened_as_target;
  } cases[] = {{"junction", false},
               {"mount point", false},
               {"directory symlink", false},
               {"unix link under wine", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    log_.clear();
    const std::wstring link = CharsToWide(c.kind);
    // The link's stand-in: a folder whose contents are the target's.
    dir_.Write(std::string("log/Stabilitylog/") + c.kind + "/behind.txt", "the target's");
    dir_.Write("log/Stabilitylog/a.txt", "a");
    ambrel::testing::DirectoryFaults faults;
    faults.directory_links = {link};
    if (c.opened_as_target) faults.opened_as_target = {link};
    FaultyDirectoryEnv env(std::move(faults));
    const ScopedEnv scoped(&env);
    ambrel::RemoveDir(WindowsStyle(tree_));

    const std::vector<std::wstring> expected = c.opened_as_target
                                                   ? std::vector<std::wstring>{}
                                                   : std::vector<std::wstring>{L"removed " + link};
    EXPECT_EQ(*env.faults().link_calls, expected);
    EXPECT_TRUE(fs::exists(tree_ / c.kind / "behind.txt"));
    EXPECT_FALSE(fs::exists(tree_ / "a.txt"));
    const Messages logged =
        c.opened_as_target
            ? Messages{std::string("a link to a directory stays: the system opens it as its "
                                   "target: ") +
                       c.kind + "(RemoveDir)"}
            : Messages{};
    EXPECT_EQ(log_.messages(), logged);
    fs::remove_all(dir_.path() / "log");
  }
}

TEST_F(RemoveDirTest, ReadOnlyFileDeepDownStaysWithItsDirectories) {
  for (const char* file : {"top.txt", "a/x.txt", "a/b/y.txt", "a/b/c/keep.txt", "a/b/c/z.txt",
                           "a/other/w.txt", "side/v.txt"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), file);
  }
  MakeReadOnly(tree_ / "a" / "b" / "c" / "keep.txt");

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_EQ(EntriesBelow(tree_), (Entries{"a", "a/b", "a/b/c", "a/b/c/keep.txt"}));
  EXPECT_TRUE(log_.events().empty());
}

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

TEST_F(RemoveDirTest, WithAnArchivedSetOnlyWhatIsSafeInTheArchiveGoes) {
  for (const char* file : {"archived.txt", "sub/archived.txt", "sub/deep/archived.txt",
                           "sub/deep/new.txt", "grown.log", "other/new.txt"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), "data");
  }
  std::vector<std::string> in_archive = {"archived.txt", "sub/archived.txt",
                                         "sub/deep/archived.txt", "grown.log"};
  Entries staying = {"grown.log", "sub", "sub/deep", "sub/deep/new.txt", "other", "other/new.txt"};
  if (kPosix) {
    // "back\slash" is not "back/slash", though both have the same library
    // path; a FIFO and a link hold no data and go.
    dir_.Write("log/Stabilitylog/back\\slash", "data");
    dir_.Write("log/Stabilitylog/back/slash", "data");
    ASSERT_TRUE(MakeFifo(tree_ / "fifo"));
    fs::create_symlink(dir_.path() / "outside", tree_ / "dangling");
    in_archive.push_back("back/slash");
    staying.insert("back\\slash");
  }
  fs::create_directories(tree_ / "empty" / "deeper");

  ambrel::ArchivedFiles archived;
  for (const std::string& file : in_archive) archived.Insert(StampOf(tree_ / file));
  std::ofstream(tree_ / "grown.log", std::ios::app) << "appended while archived";

  RemoveHeld(archived);
  EXPECT_EQ(EntriesBelow(tree_), staying);
  // Each file that stayed is named, with why.
  const auto named = [this](const char* reason, const char* file) {
    std::string path = WideToUtf8(WindowsStyle(tree_ / file));
    return "stayed on disk (" + std::string(reason) + "): " + path + "(RemoveDir)";
  };
  Entries expected = {named("it changed after it was read into the archive", "grown.log"),
                      named("the archive does not hold it", "sub/deep/new.txt"),
                      named("the archive does not hold it", "other/new.txt")};
  if (kPosix) expected.insert(named("the archive does not hold it", "back\\slash"));
  const std::vector<std::string> messages = log_.messages();
  EXPECT_EQ(Entries(messages.begin(), messages.end()), expected);
  ExpectLogForm();
  log_.clear();

  // Once everything is in the set, nothing stays.
  archived.clear();
  for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
    if (entry.is_regular_file() && entry.path().filename() != "back\\slash") {
      archived.Insert(StampOf(entry.path()));
    }
  }
  RemoveHeld(archived);
  if (kPosix) {
    EXPECT_TRUE(fs::exists(tree_ / "back\\slash"));  // no set can name it
    fs::remove(tree_ / "back\\slash");
    RemoveHeld(archived);
  }
  EXPECT_FALSE(fs::exists(tree_));
}

// On Windows no folder that the removal is in can be moved away meanwhile,
// so what it removes is removed in place (POSIX cannot refuse the move:
// remove_dir_posix_test.cpp has what holds there).
TEST_F(RemoveDirTest, AFolderThatTheRemovalIsInCannotBeMovedAway) {
  if (kPosix) GTEST_SKIP() << "POSIX renames an open folder";
  dir_.Write("log/Stabilitylog/sub/a.txt", "a");
  dir_.Write("log/Stabilitylog/sub/b.txt", "b");
  ambrel::ArchivedFiles archived;
  for (const char* file : {"sub/a.txt", "sub/b.txt"}) archived.Insert(StampOf(tree_ / file));
  int tries = 0;
  std::error_code moved;
  FaultyDirectoryEnv env({}, [&](const std::wstring& name) {
    if (tries > 0 || (name != L"a.txt" && name != L"b.txt")) return;
    ++tries;
    fs::rename(tree_ / "sub", dir_.path() / "moved", moved);
  });
  {
    ScopedEnv scoped(&env);
    RemoveHeld(archived);
  }
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(moved) << "the folder was moved while the removal was in it";
  EXPECT_FALSE(fs::exists(dir_.path() / "moved"));
  EXPECT_FALSE(fs::exists(tree_));
}

// Archived files that the system refuses to delete stay, and the first
// reason is logged once; files that are not in the set stay without one.
TEST_F(RemoveDirTest, ArchivedFilesThatCannotBeDeletedLogTheFirstReason) {
  // b/busy is refused too, but never went into the archive: it stays as one
  // the archive does not hold, and its refusal is not the one said.
  for (const char* file : {"b/busy", "busy", "a/busy", "a/gone.txt", "new.txt"}) {
    dir_.Write("log/Stabilitylog/" + std::string(file), "data");
  }
  ambrel::ArchivedFiles archived;
  for (const char* file : {"busy", "a/busy", "a/gone.txt"}) archived.Insert(StampOf(tree_ / file));
  // Files named "busy" cannot be deleted: the system says that another
  // process has them open.
  ambrel::testing::DirectoryFaults faults;
  faults.before_change = [](const char* operation, const std::wstring&, const std::wstring& name) {
    if (std::string(operation) != "deleting" || name != L"busy") return platform::Status();
    return platform::ErrnoStatus(EBUSY, "deleting", "busy");
  };
  ambrel::testing::FaultyDirectoryEnv env(std::move(faults));
  {
    ScopedEnv scoped(&env);
    RemoveHeld(archived);
  }
  EXPECT_EQ(EntriesBelow(tree_), (Entries{"a", "a/busy", "b", "b/busy", "busy", "new.txt"}));
  // Each file that stayed, with its reason; then the first refusal once.
  std::vector<std::string> messages = log_.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            "archived files cannot be removed: busy (EBUSY) deleting busy(RemoveDir)");
  messages.pop_back();
  const std::string tree = WideToUtf8(WindowsStyle(tree_));
  EXPECT_EQ(
      Entries(messages.begin(), messages.end()),
      (Entries{"stayed on disk (it could not be deleted: busy (EBUSY) deleting busy): " + tree +
                   "\\busy(RemoveDir)",
               "stayed on disk (it could not be deleted: busy (EBUSY) deleting busy): " + tree +
                   "\\a\\busy(RemoveDir)",
               "stayed on disk (the archive does not hold it): " + tree + "\\b\\busy(RemoveDir)",
               "stayed on disk (the archive does not hold it): " + tree + "\\new.txt(RemoveDir)"}));
  ExpectLogForm();

  // Without a refusal of the system's, what stays is named with why.
  log_.clear();
  RemoveHeld(ambrel::ArchivedFiles());
  messages = log_.messages();
  EXPECT_EQ(messages.size(), 4u);
  for (const std::string& message : messages) {
    EXPECT_TRUE(message.starts_with("stayed on disk (the archive does not hold it): ")) << message;
  }
}

}  // namespace
