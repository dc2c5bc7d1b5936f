// The name under which an archive is kept: its last-write time in UTC, and a
// number after it when that name is taken, never the file that has it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/stability_log.h"
#include "collect/commit.h"
#include "log_folder_names.h"
#include "platform/env.h"
#include "support/log_capture.h"
#include "support/opened.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::EarlierArchive;
using ambrel::testing::ReadFile;
using ambrel::testing::TempDir;

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kEpochDifference = 11'644'473'600;

TEST(EarlierArchiveTest, KeptNameIsTheArchivesTimeInUtc) {
  const auto seconds =
      static_cast<std::uint64_t>(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1));
  EXPECT_EQ(ambrel::UtcTimeName((seconds + kEpochDifference) * kTicksPerSecond + 1234567),
            "20261225T075501Z");
  EXPECT_EQ(ambrel::UtcTimeName(kEpochDifference * kTicksPerSecond), "19700101T000000Z");
}

TEST(EarlierArchiveTest, KeptArchiveTakesAFreeNameAndReplacesNone) {
  TempDir dir;
  ambrel::testing::LogCapture log;
  const fs::path archive = dir.Write("Stabilitylog.zip", "earlier archive");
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
  EXPECT_EQ(ReadFile(dir.path() / "Stabilitylog-20261225T075501Z-3.zip"), "earlier archive");
  EXPECT_EQ(ReadFile(dir.path() / "Stabilitylog-20261225T075501Z-2.zip"),
            "Stabilitylog-20261225T075501Z-2.zip");
  EXPECT_FALSE(fs::exists(archive));
  earlier.EndRemoval();
  EXPECT_FALSE(fs::exists(dir.path() / ambrel::kRemovalMarkerName));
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
                                     ambrel::kRemovalMarkerName +
                                     ": disk full (ENOSPC) creating Stabilitylog.removing"
                                     "(EarlierArchive::BeginRemoval)"});
}

}  // namespace
