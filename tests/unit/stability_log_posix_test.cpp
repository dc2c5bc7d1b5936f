// The whole collection with trees that a script running as root may leave,
// planted by someone who can write to the host folder: links and FIFOs,
// which only POSIX systems can make here (Wine cannot create links).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "stability_log_fixture.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::EarlierArchiveBytes;
using ambrel::testing::ExpectedMember;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ReportText;
using ambrel::testing::ScopedMount;
using ambrel::testing::StabilityLogTest;
using ambrel::testing::TreeOf;
using dui::testing::Press;

// A log folder that the script moved away, with a new one made in its place
// and the earlier archive moved into that: nothing in it counts as seen, so
// that archive is kept aside, not replaced, though it is the same file.
TEST_F(StabilityLogTest, AnArchiveInALogFolderMadeAnewIsKept) {
  dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
  WriteScript(
      "log=\"$(dirname \"$0\")/../../../log\"\n"
      "mv \"$log\" \"$log.old\"\n"
      "mkdir -p \"$log/Stabilitylog\"\n"
      "echo x >\"$log/Stabilitylog/a.txt\"\n"
      "mv \"$log.old/Stabilitylog.zip\" \"$log/\"\n",
      "");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(host_ / "log")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Stabilitylog-") && name.ends_with(".zip")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(LogDirNames());
  EXPECT_EQ(ambrel::testing::ReadFile(host_ / "log" / kept[0]), EarlierArchiveBytes());
  EXPECT_TRUE(fs::exists(archive_));
}

// Trees that a script running as root may leave, planted by someone who can
// write to the host folder: nothing outside it changes, nothing is deleted
// that the archive lacks, and a link at the log folder counts as no folder.
TEST_F(StabilityLogTest, HostileTreesLoseNothingAndLetNobodyIn) {
  struct Case {
    const char* name;
    std::string script;
    std::uint32_t result;
    bool earlier_archive_kept;
  } cases[] = {
      {"the log folder is a link", "mkdir -p \"$log/..\"\nln -s \"$outside\" \"$log\"\n", 0, true},
      {"the log directory is a link",
       "mv \"$log/..\" \"$log/../../log.real\"\nln -s \"$outside\" \"$(dirname \"$log\")\"\n"
       "ln -s \"$outside\" \"$log\" 2>/dev/null; true\n",
       0, true},
      {"only a dangling link", "mkdir -p \"$log\"\nln -s \"$outside/gone\" \"$log/dangling\"\n",
       ambrel::kResultArchiveFailed, true},
      {"only special files",
       "mkdir -p \"$log\"\nmkfifo \"$log/fifo\"\nln -s \"$outside/secret.txt\" \"$log/link\"\n",
       ambrel::kResultArchiveFailed, true},
      {"links beside a file",
       "mkdir -p \"$log/sub\"\necho kept >\"$log/a.txt\"\n"
       "ln -s \"$outside\" \"$log/sub/dir-link\"\nln -s \"$outside/secret.txt\" "
       "\"$log/file-link\"\n"
       "mkfifo \"$log/fifo\"\n",
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host_ / "log");
    fs::remove_all(host_.parent_path() / "log.real");
    fs::remove_all(dir_.path() / "outside");
    dir_.Write("outside/secret.txt", "secret");
    dir_.Write("outside/Stabilitylog/inside.txt", "inside");
    const auto outside_before = TreeOf(dir_.path() / "outside");
    dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
    WriteScript("log=\"$(dirname \"$0\")/../../../log/Stabilitylog\"\noutside='" +
                    (dir_.path() / "outside").string() + "'\n" + c.script,
                "");
    displays_.script = {Press('a')};
    EXPECT_EQ(Run(), ReportText(c.result));
    EXPECT_EQ(TreeOf(dir_.path() / "outside"), outside_before);
    const fs::path archive = fs::exists(host_.parent_path() / "log.real")
                                 ? host_.parent_path() / "log.real" / "Stabilitylog.zip"
                                 : archive_;
    if (c.earlier_archive_kept) {
      EXPECT_EQ(ambrel::testing::ReadFile(archive), EarlierArchiveBytes());
    } else {
      EXPECT_TRUE(ReadersAccept(
          archive.string(),
          {{"Stabilitylog\\a.txt", dir_.Write("expected", "kept\n").string(), {}, {}}}));
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
    }
    if (c.result == ambrel::kResultArchiveFailed) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder_)));
    }
  }
}

// A folder of another file system inside the log folder, mounted there by
// whoever could (a bind mount of an outside folder, a tmpfs): the archive
// does not enter it and the removal neither empties nor removes it.
TEST_F(StabilityLogTest, MountPointsInsideTheLogFolderAreNeitherArchivedNorRemoved) {
  dir_.Write("outside/secret.txt", "secret");
  dir_.Write("outside/deep/more.txt", "more");
  fs::create_directories(folder_ / "bound");
  fs::create_directories(folder_ / "Event" / "scratch");
  ScopedMount bound((dir_.path() / "outside").c_str(), folder_ / "bound", nullptr, MS_BIND);
  if (!bound.mounted()) GTEST_SKIP() << "no mount(2) here: " << bound.error;
  ScopedMount scratch("ambrel-test", folder_ / "Event" / "scratch", "tmpfs", 0);
  if (!scratch.mounted()) GTEST_SKIP() << "no tmpfs mount here: " << scratch.error;
  dir_.Write("host/log/Stabilitylog/Event/scratch/cache.bin", "cache");
  const auto outside_before = TreeOf(dir_.path() / "outside");

  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_EQ(TreeOf(dir_.path() / "outside"), outside_before);
  EXPECT_EQ(TreeOf(folder_ / "Event" / "scratch"),
            (std::map<std::string, std::string>{{"cache.bin", "cache"}}));
  // What the script wrote beside them went; the mount points stay with the
  // folders that hold them.
  EXPECT_FALSE(fs::exists(folder_ / "dmesg.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "Event" / "System.evtx"));
}

// A file that is rewritten in place while the archive is made, with the
// same size and its last-write time set back, holds bytes that no archive
// has: it stays.
TEST_F(StabilityLogTest, AFileRewrittenWithItsTimeSetBackStays) {
  // Once the first source (Event\System.evtx) has been read whole, as the
  // second is opened.
  int opened = 0;
  env_.on_listed_read = [&](const std::string&) {
    if (++opened != 2) return;
    const fs::path file = folder_ / "Event" / "System.evtx";
    struct stat before{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "SYSTEM";
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  // The archive's three reads, and the removal's look at the file that
  // stayed, which it names with its reason.
  EXPECT_EQ(opened, 4);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));  // the bytes before
  EXPECT_EQ(log_.messages().back(),
            "stayed on disk (it changed after it was read into the archive): " + host_.string() +
                "\\log\\Stabilitylog\\Event\\System.evtx(RemoveDir)");
  EXPECT_EQ(TreeOf(folder_), (std::map<std::string, std::string>{{"Event", "<not a file>"},
                                                                 {"Event/System.evtx", "SYSTEM"}}));
}

// What runs as administrator must be changeable by administrators alone:
// the script and every folder above it. Any other writer, or a link on the
// way to a folder that others can write, starts nothing, and the line names
// the file or folder and who may write it. A sticky folder (as /tmp) over a
// folder of root's, or of the account that the start runs as, does not count.
TEST_F(StabilityLogTest, WhatOthersCanChangeIsNotRunAsAdministrator) {
  const fs::path script = host_ / "res" / "script" / "StabilityLog" / "Collectlogs.cmd";
  struct Case {
    const char* what;
    fs::path changed;
    mode_t mode;
    const char* who;  // expected in the line; null: collects
  } cases[] = {
      {"the host folder writable by others", host_, 0777, "may be written by others; mode 0777"},
      {"res/ writable by others", host_ / "res", 0757, "may be written by others; mode 0757"},
      {"the script writable by others", script, 0777, "may be written by others; mode 0777"},
      {"a folder above, writable by others", dir_.path(), 0777,
       "may be written by others; mode 0777"},
      {"a sticky folder above, writable by others", dir_.path(), 01777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat before{};
    ASSERT_EQ(::stat(c.changed.c_str(), &before), 0);
    ASSERT_EQ(::chmod(c.changed.c_str(), c.mode), 0);
    displays_.script = {Press('a')};
    env_.starts = 0;
    log_.clear();
    const std::string report = Run();
    ASSERT_EQ(::chmod(c.changed.c_str(), before.st_mode & 07777), 0);
    if (c.who == nullptr) {
      EXPECT_EQ(report, ReportText(ambrel::kResultDone));
      EXPECT_EQ(env_.starts, 1);
      continue;
    }
    EXPECT_EQ(report, ReportText(ambrel::kResultNotStarted));
    EXPECT_EQ(env_.starts, 0);
    ASSERT_FALSE(log_.messages().empty());
    EXPECT_EQ(log_.messages().back(),
              "nothing collected: the collection script is not started, since others than "
              "administrators can change it: permission denied (" +
                  std::string(c.who) + ") checking that only root can change what runs as root: " +
                  c.changed.string() + "(StabilityLog)");
    EXPECT_FALSE(fs::exists(host_ / "log"));
  }
  // A link on the way is followed, and what it leads to checked.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(host_ / "res" / "script", elsewhere / "script");
  fs::create_directory_symlink(elsewhere / "script", host_ / "res" / "script");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  displays_.script = {Press('a')};
  log_.clear();
  EXPECT_EQ(Run(), ReportText(ambrel::kResultNotStarted));
  ASSERT_FALSE(log_.messages().empty());
  EXPECT_NE(log_.messages().back().find(elsewhere.string() + "(StabilityLog)"), std::string::npos)
      << log_.messages().back();
}

}  // namespace
