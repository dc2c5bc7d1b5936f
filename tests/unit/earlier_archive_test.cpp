// The name under which an archive is kept: its last-write time in UTC, and a
// number after it when that name is taken, never the file that has it.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/stability_log.h"
#include "collect/commit.h"
#include "log_folder_names.h"
#include "platform/env.h"
#include "support/archive_bytes.h"
#include "support/log_capture.h"
#include "support/opened.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::EarlierArchive;
using ambrel::testing::ReadFile;
using ambrel::testing::TempDir;

// File times here count ticks of 100 ns, so a second has ten million.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01, where those ticks start, to the Unix epoch in 1970.
constexpr std::uint64_t kEpochDifference = 11'644'473'600;

TEST(EarlierArchiveTest, KeptNameIsTheArchivesTimeInUtc) {
  const auto seconds =
      static_cast<std::uint64_t>(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1));
  // The extra 1234567 ticks are about 0.12 s, a fraction the name leaves out.
  EXPECT_EQ(ambrel::UtcTimeName((seconds + kEpochDifference) * kTicksPerSecond + 1234567),
            "20261225T075501Z");
  EXPECT_EQ(ambrel::UtcTimeName(kEpochDifference * kTicksPerSecond), "19700101T000000Z");
}

TEST(EarlierArchiveTest, KeptArchiveTakesAFreeNameAndReplacesNone) {
  TempDir dir;
  ambrel::testing::LogCapture log;
  const std::string earlier_archive = ambrel::testing::ArchiveBytes("a.txt", "earlier archive");
  const fs::path archive = dir.Write("Stabilitylog.zip", earlier_archive);
  dir.Write(ambrel::kRemovalMarkerName, "");
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
      std::chrono::seconds(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1))));
  fs::last_write_time(archive, when);
  for (const char* taken :
       {"Stabilitylog-20261225T075501Z.zip", "Stabilitylog-20261225T075501Z-2.zip"}) {
    dir.Write(taken, taken);
  }

  auto log_dir = ambrel::testing::OpenedDirectory(dir.path());
  ASSERT_NE(log_dir, nullptr);
  EarlierArchive earlier(log_dir.get(), dir.str());
  earlier.LookAgain();
  ASSERT_TRUE(earlier.BeginRemoval());
  EXPECT_EQ(earlier.kept(), dir.str() + "\\Stabilitylog-20261225T075501Z-3.zip");
  EXPECT_EQ(ReadFile(dir.path() / "Stabilitylog-20261225T075501Z-3.zip"), earlier_archive);
  EXPECT_EQ(ReadFile(dir.path() / "Stabilitylog-20261225T075501Z-2.zip"),
            "Stabilitylog-20261225T075501Z-2.zip");
  EXPECT_FALSE(fs::exists(archive));
  earlier.EndRemoval();
  EXPECT_FALSE(fs::exists(dir.path() / ambrel::kRemovalMarkerName));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(ambrel::kRunMarkerPrefix));
  }
}

// One run never takes a kept name twice, even once the file kept under it
// has gone from it: two files are never named alike in what it reports.
TEST(EarlierArchiveTest, AKeptNameIsNeverTakenTwiceInOneRun) {
  TempDir dir;
  dir.Write("first.zip", "first");
  dir.Write("second.zip", "second");
  auto folder = ambrel::testing::OpenedDirectory(dir.path());
  ASSERT_NE(folder, nullptr);
  const platform::FileTime time =
      (static_cast<std::uint64_t>(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1)) +
       kEpochDifference) *
      kTicksPerSecond;
  ambrel::KeptNames names;
  std::wstring first;
  ASSERT_TRUE(names.Keep(*folder, L"first.zip", time, L".zip", &first).ok());
  EXPECT_EQ(first, L"Stabilitylog-20261225T075501Z.zip");
  fs::remove(dir.path() / "Stabilitylog-20261225T075501Z.zip");  // gone from it
  std::wstring second;
  ASSERT_TRUE(names.Keep(*folder, L"second.zip", time, L".zip", &second).ok());
  EXPECT_EQ(second, L"Stabilitylog-20261225T075501Z-2.zip");
  EXPECT_EQ(ReadFile(dir.path() / "Stabilitylog-20261225T075501Z-2.zip"), "second");
}

// The log folder of a full disk: nothing new can be made in it.
class FullDirectory : public platform::DirectoryWrapper {
 public:
  using DirectoryWrapper::DirectoryWrapper;
  platform::Status CreateChild(const std::wstring& name,
                               std::unique_ptr<platform::WritableFile>* file) override {
    file->reset();
    return platform::ErrnoStatus(ENOSPC, "creating", platform::DefaultEnv().NarrowName(name));
  }
  // A run's marker, named by its prefix: its random part differs each time.
  platform::Status CreateHeldChild(const std::wstring&,
                                   std::unique_ptr<platform::WritableFile>* file) override {
    file->reset();
    return platform::ErrnoStatus(ENOSPC, "creating", ambrel::kRunMarkerPrefix);
  }
};

// A marker that cannot be left says why, in the log and to the host.
TEST(EarlierArchiveTest, AMarkerThatCannotBeLeftSaysWhy) {
  TempDir dir;
  ambrel::testing::LogCapture log;
  FullDirectory log_dir(ambrel::testing::OpenedDirectory(dir.path()));
  EarlierArchive earlier(&log_dir, dir.str());
  earlier.LookAgain();
  EXPECT_FALSE(earlier.BeginRemoval());
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"the removal's marker cannot be left: " + dir.str() + "\\" +
                                     ambrel::kRunMarkerPrefix +
                                     ": disk full (ENOSPC) creating Stabilitylog.removing-"
                                     "(EarlierArchive::BeginRemoval)"});
}

// The removal markers in `folder`, the runs' and that of earlier releases,
// and the records of handled ones.
std::vector<std::string> Markers(const fs::path& folder) {
  std::vector<std::string> markers;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(ambrel::kRemovalMarkerName)) markers.push_back(name);
  }
  std::sort(markers.begin(), markers.end());
  return markers;
}

// A log folder in which another account's files cannot be deleted, as on
// Windows where that account's rights leave this one none.
class OtherAccountsFolder : public platform::DirectoryWrapper {
 public:
  using DirectoryWrapper::DirectoryWrapper;
  platform::Status RemoveChildUnlessHeld(const std::wstring& name) override {
    if (name.starts_with(L"Stabilitylog.removing")) {
      return platform::ErrnoStatus(EACCES, "deleting", platform::DefaultEnv().NarrowName(name));
    }
    return target().RemoveChildUnlessHeld(name);
  }
};

// Each run's marker is its own: a live run's marker stays while another run
// begins and ends its removal beside it, and each run removes its own.
TEST(EarlierArchiveTest, ALiveRunsMarkerIsLeftToItsRun) {
  TempDir dir;
  ambrel::testing::LogCapture log;
  dir.Write("Stabilitylog.zip", "earlier archive");
  auto first_dir = ambrel::testing::OpenedDirectory(dir.path());
  auto second_dir = ambrel::testing::OpenedDirectory(dir.path());
  ASSERT_NE(first_dir, nullptr);
  ASSERT_NE(second_dir, nullptr);
  EarlierArchive first(first_dir.get(), dir.str());
  first.LookAgain();
  ASSERT_TRUE(first.BeginRemoval());
  const std::vector<std::string> first_marker = Markers(dir.path());
  ASSERT_EQ(first_marker.size(), 1u);
  EXPECT_TRUE(first_marker[0].starts_with(ambrel::kRunMarkerPrefix)) << first_marker[0];

  // The second run, while the first is in its removal: the archive in place
  // may hold the only copy of the first run's logs, and is kept.
  EarlierArchive second(second_dir.get(), dir.str());
  second.LookAgain();
  EXPECT_FALSE(second.replaceable());
  ASSERT_TRUE(second.BeginRemoval());
  EXPECT_FALSE(second.kept().empty());
  EXPECT_EQ(Markers(dir.path()).size(), 2u);
  second.EndRemoval();
  EXPECT_EQ(Markers(dir.path()), first_marker) << "the second run took the first one's marker";
  first.EndRemoval();
  EXPECT_EQ(Markers(dir.path()), std::vector<std::string>{});
}

// A marker that no run holds was left by a run that did not end: the
// archive in place is kept aside for it once, and the next run may replace
// its own, whether this account could delete the marker or only record it.
TEST(EarlierArchiveTest, ADeadRunsMarkerKeepsTheArchiveAsideOnce) {
  const std::string dead = std::string(ambrel::kRunMarkerPrefix) + "0123456789abcdef";
  for (const bool deletable : {true, false}) {
    SCOPED_TRACE(deletable ? "a marker this account may delete" : "another account's marker");
    TempDir dir;
    ambrel::testing::LogCapture log;
    dir.Write("Stabilitylog.zip", "the dead run's archive");
    dir.Write(dead, "");
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      OtherAccountsFolder other(ambrel::testing::OpenedDirectory(dir.path()));
      auto own = ambrel::testing::OpenedDirectory(dir.path());
      platform::Directory* log_dir = deletable ? own.get() : &other;
      EarlierArchive earlier(log_dir, dir.str());
      earlier.LookAgain();
      EXPECT_EQ(earlier.replaceable().has_value(), run > 0);
      ASSERT_TRUE(earlier.BeginRemoval());
      EXPECT_EQ(earlier.kept().empty(), run > 0) << earlier.kept();
      earlier.EndRemoval();
      const std::vector<std::string> left =
          deletable ? std::vector<std::string>{}
                    : std::vector<std::string>{dead, dead + ambrel::kHandledMarkerSuffix};
      EXPECT_EQ(Markers(dir.path()), left);
      // What the next run finds in place, as a commit would leave it.
      dir.Write("Stabilitylog.zip", "archive of run " + std::to_string(run));
    }
  }
}

// Two collections at once, their removals overlapping, one of them killed
// in its removal and the other going on to its end: the survivor removes
// only its own marker, so that the next run keeps the archive in place
// (which may hold the only copy of what the killed run deleted) aside, and
// the run after it may replace its own again.
TEST(EarlierArchiveTest, ARunKilledInItsRemovalBesideAnotherKeepsItsArchive) {
  for (const bool first_killed : {true, false}) {
    SCOPED_TRACE(first_killed ? "the first run killed" : "the second run killed");
    TempDir dir;
    ambrel::testing::LogCapture log;
    dir.Write("Stabilitylog.zip", "earlier archive");
    auto first_dir = ambrel::testing::OpenedDirectory(dir.path());
    auto second_dir = ambrel::testing::OpenedDirectory(dir.path());
    auto first = std::make_unique<EarlierArchive>(first_dir.get(), dir.str());
    first->LookAgain();
    ASSERT_TRUE(first->BeginRemoval());
    dir.Write("Stabilitylog.zip", "the first run's archive");  // its commit
    auto second = std::make_unique<EarlierArchive>(second_dir.get(), dir.str());
    second->LookAgain();
    ASSERT_TRUE(second->BeginRemoval());
    EXPECT_FALSE(second->kept().empty());  // the first run's archive, kept aside
    dir.Write("Stabilitylog.zip", "the second run's archive");
    const std::vector<std::string> both = Markers(dir.path());
    ASSERT_EQ(both.size(), 2u);
    // Killed: its marker is no longer held, and stays.
    std::unique_ptr<EarlierArchive>& killed = first_killed ? first : second;
    std::unique_ptr<EarlierArchive>& survivor = first_killed ? second : first;
    killed.reset();
    survivor->EndRemoval();
    const std::vector<std::string> left = Markers(dir.path());
    ASSERT_EQ(left.size(), 1u) << "the survivor took the killed run's marker";

    auto next_dir = ambrel::testing::OpenedDirectory(dir.path());
    EarlierArchive next(next_dir.get(), dir.str());
    next.LookAgain();
    EXPECT_FALSE(next.replaceable()) << "the killed run's marker does not count";
    ASSERT_TRUE(next.BeginRemoval());
    EXPECT_FALSE(next.kept().empty());
    next.EndRemoval();
    EXPECT_EQ(Markers(dir.path()), std::vector<std::string>{});
    dir.Write("Stabilitylog.zip", "the next run's archive");
    EarlierArchive after(next_dir.get(), dir.str());
    after.LookAgain();
    EXPECT_TRUE(after.replaceable());
  }
}

// A zip archive of `members` (name -> bytes), stored without compression
// so that a test can change a member's data and leave its CRC-32 as the
// directories give it.
void WriteZip(const fs::path& path, const std::map<std::string, std::string>& members) {
  zipFile zip = zipOpen64(path.string().c_str(), 0);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, bytes] : members) {
    ASSERT_EQ(
        zipOpenNewFileInZip64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0),
        ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// A kept archive goes only when each of its members, read and checked, is
// in another archive that stays: same name, size and CRC-32 of the data.
TEST(EarlierArchiveTest, AKeptArchiveGoesOnlyWhenAnotherHoldsEachOfItsMembers) {
  using Members = std::map<std::string, std::string>;
  const std::string k1 = "Stabilitylog-20261225T075501Z.zip";
  const std::string k2 = "Stabilitylog-20261225T075501Z-2.zip";
  struct Case {
    const char* what;
    std::map<std::string, Members> archives;  // by name
    std::string corrupt;                      // an archive whose member "a" has a byte changed
    std::vector<std::string> left;            // the kept archives that stay
  } cases[] = {
      {"each member in the archive",
       {{k1, {{"a", "AAAA"}, {"b", "bb"}}},
        {"Stabilitylog.zip", {{"a", "AAAA"}, {"b", "bb"}, {"c", "c"}}}},
       "",
       {}},
      {"a member only here",
       {{k1, {{"a", "AAAA"}, {"c", "cc"}}}, {"Stabilitylog.zip", {{"a", "AAAA"}, {"b", "bb"}}}},
       "",
       {k1}},
      {"a member of the same name and size, other bytes",
       {{k1, {{"a", "AAAA"}}}, {"Stabilitylog.zip", {{"a", "AAAB"}}}},
       "",
       {k1}},
      {"the other copy's data does not match its CRC",
       {{k1, {{"a", "AAAA"}}}, {"Stabilitylog.zip", {{"a", "AAAA"}}}},
       "Stabilitylog.zip",
       {k1}},
      {"its own data does not match its CRC",
       {{k1, {{"a", "AAAA"}}}, {"Stabilitylog.zip", {{"a", "AAAA"}}}},
       k1,
       {k1}},
      // Two copies of each other: one goes, the other stays.
      {"two kept copies", {{k1, {{"a", "AAAA"}}}, {k2, {{"a", "AAAA"}}}}, "", {k1}},
      {"members spread over two others",
       {{k1, {{"a", "AAAA"}, {"b", "bb"}}},
        {k2, {{"a", "AAAA"}, {"d", "dd"}}},
        {"Stabilitylog.zip", {{"b", "bb"}}}},
       "",
       {k2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ambrel::testing::LogCapture log;
    for (const auto& [name, members] : c.archives) WriteZip(dir.path() / name, members);
    if (!c.corrupt.empty()) {
      std::string bytes = ReadFile(dir.path() / c.corrupt);
      const std::size_t at = bytes.find("AAAA");
      ASSERT_NE(at, std::string::npos);
      bytes[at] = 'x';
      dir.Write(c.corrupt, bytes);
    }
    auto folder = ambrel::testing::OpenedDirectory(dir.path());
    ASSERT_NE(folder, nullptr);
    ambrel::RemoveCopiedKeptArchives(*folder, dir.str());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(ambrel::kKeptArchivePrefix)) left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(fs::exists(dir.path() / "Stabilitylog.zip"),
              c.archives.count("Stabilitylog.zip") != 0);
  }
}

}  // namespace
