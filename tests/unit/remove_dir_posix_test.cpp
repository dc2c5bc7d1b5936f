// Directory removal where links are on the way or in the tree, which only
// POSIX systems can set up here (Wine cannot create links).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collect/remove_dir.h"
#include "remove_dir_fixture.h"
#include "support/opened.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::EntriesBelow;
using ambrel::testing::FaultyDirectoryEnv;
using ambrel::testing::kNotFound;
using ambrel::testing::RemoveDirTest;
using ambrel::testing::ScopedEnv;
using ambrel::testing::WindowsStyle;
using Entries = ambrel::testing::Entries;
using Messages = std::vector<std::string>;

// Directory links at two depths and a file link are removed as entries of the tree, without a step
// into what they point to.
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
  // symlink_status looks at the entry itself, so even a dangling link left at this path would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_EQ(EntriesBelow(outside), (Entries{"kept.txt", "deep", "deep/kept2.txt", "lone file"}));
  EXPECT_TRUE(log_.events().empty());
}

// The second path ends in a real directory with a file in it, but is reached through a link. It is
// refused with the same message as a path that is not there.
TEST_F(RemoveDirTest, FirstPathThroughALinkCountsAsMissing) {
  const fs::path target = dir_.path() / "target";
  dir_.Write("target/a/b.txt", "b");
  dir_.Write("target/Stabilitylog/c.txt", "c");
  // The folder itself is a link, or the folder above it is.
  const fs::path log_link = dir_.path() / "log-link";
  // Making a link does not create the directories above it.
  fs::create_directories(tree_.parent_path());
  fs::create_directory_symlink(target, tree_);
  fs::create_directory_symlink(target, log_link);
  for (const fs::path& path : {tree_, log_link / "Stabilitylog"}) {
    // Each path must log its own single message, so those of the path before are dropped.
    log_.clear();
    ambrel::RemoveDir(WindowsStyle(path));
    EXPECT_EQ(log_.messages(), Messages{kNotFound}) << path;
    EXPECT_TRUE(fs::is_symlink(tree_));
    EXPECT_EQ(EntriesBelow(target),
              (Entries{"a", "a/b.txt", "Stabilitylog", "Stabilitylog/c.txt"}));
  }
}

// The listing reports a directory, but by the time it is opened a link is in its place. Opening it
// must fail, which logs the one message.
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
  // The faulty environment is in force until the end of the test, so the removal below goes
  // through it.
  const ScopedEnv faulty(&env);

  ambrel::RemoveDir(WindowsStyle(tree_));
  EXPECT_EQ(EntriesBelow(outside), Entries{"precious.txt"});
  EXPECT_EQ(log_.messages(), Messages{kNotFound});
  // The link stays and keeps its parent from being removed, while w.txt beside it is gone.
  EXPECT_EQ(EntriesBelow(tree_), Entries{"victim"});
}

// A folder moved out of the host folder while the removal is in it stays
// the folder that the removal holds: what the removal deletes there is only
// what went into the archive, never a file put there since, nor anything
// beside it where it now lies.
TEST_F(RemoveDirTest, AFolderMovedOutDuringTheRemovalLosesOnlyWhatIsArchived) {
  const fs::path outside = dir_.path() / "outside";
  dir_.Write("outside/beside.txt", "beside");
  dir_.Write("log/Stabilitylog/top.txt", "top");
  dir_.Write("log/Stabilitylog/sub/archived.txt", "archived");
  dir_.Write("log/Stabilitylog/sub/not-archived.txt", "new");
  ambrel::ArchivedFiles archived;
  for (const char* file : {"top.txt", "sub/archived.txt"}) {
    archived.Insert(ambrel::testing::StampOfFile((tree_ / file).string()));
  }
  // As the removal lists the first entry inside sub, sub is moved out, and
  // a file is put in it there.
  bool moved = false;
  FaultyDirectoryEnv env({}, [&](const std::wstring& name) {
    if (moved || (name != L"archived.txt" && name != L"not-archived.txt")) return;
    moved = true;
    fs::rename(tree_ / "sub", outside / "sub");
    std::ofstream(outside / "sub" / "planted.txt") << "planted";
  });
  {
    const ScopedEnv faulty(&env);
    RemoveHeld(archived);
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(EntriesBelow(outside),
            (Entries{"beside.txt", "sub", "sub/not-archived.txt", "sub/planted.txt"}));
  EXPECT_FALSE(fs::exists(tree_));
}

}  // namespace
