// The name under which an archive is kept: its last-write time in UTC, and a
// number after it when that name is taken, never the file that has it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ambrel/stability_log.h"
#include "collect/earlier_archive.h"
#include "support/log_capture.h"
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

  auto log_dir = platform::DefaultEnv().OpenDirectory(dir.path().wstring());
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

}  // namespace
