// What the host makes of a collection from outside: the stages told from
// looks at the log directory, the look itself, and the member count of an
// archive from its end records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <zip.h>

#include "stage_watcher.h"
#include "support/temp_dir.h"
#include "zip_members.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A look at the log directory with `files` files of `bytes` bytes in the
// log folder, written at `written`.
LogDirScan Look(std::uint64_t files, std::uint64_t bytes, int written = 0) {
  LogDirScan scan;
  scan.deep = true;
  scan.folder.files = scan.logs.files = files;
  scan.folder.bytes = scan.logs.bytes = bytes;
  scan.folder.latest = scan.logs.latest =
      std::filesystem::file_time_type(std::chrono::seconds(written));
  return scan;
}

LogDirScan Writing(LogDirScan scan, std::uint64_t written_so_far) {
  scan.deep = false;
  scan.logs = scan.folder = Tally{};
  scan.temporaries["Stabilitylog.zip.00ff.tmp"] = written_so_far;
  return scan;
}

LogDirScan WithArchive(LogDirScan scan, std::uint64_t size) {
  scan.archive = FileState{size, std::filesystem::file_time_type(std::chrono::seconds(99))};
  return scan;
}

TEST(StageTracker, FollowsTheScriptTheArchiveAndTheRemoval) {
  StageTracker tracker(Look(0, 0));
  // The dialog, then the elevation prompt: nothing changes.
  tracker.Observe(Look(0, 0), seconds(1), 10);
  tracker.Observe(Look(0, 0), seconds(2), 10);
  EXPECT_EQ(tracker.stage(), Stage::kWaiting);
  EXPECT_EQ(ProgressLine(tracker.progress(seconds(2)), Language::kEnglish), "");

  tracker.Observe(Look(2, 300, 5), seconds(3), 10);
  EXPECT_EQ(tracker.stage(), Stage::kScript);
  tracker.Observe(Look(4, 1000, 6), seconds(4), 10);
  Progress progress = tracker.progress(milliseconds(4'500));
  EXPECT_EQ(progress.files, 4u);
  EXPECT_EQ(progress.bytes, 1000u);
  EXPECT_EQ(progress.elapsed, milliseconds(1'500));

  // The archive: the reads count from the look before its temporary was
  // seen, against the folder's bytes.
  tracker.Observe(Look(4, 1000, 6), seconds(5), 4'900);
  tracker.Observe(Writing(Look(4, 1000, 6), 0), seconds(6), 5'000);
  EXPECT_EQ(tracker.stage(), Stage::kArchive);
  EXPECT_FALSE(tracker.WantsDeepScan());
  tracker.Observe(Writing(Look(4, 1000, 6), 120), seconds(7), 5'400);
  progress = tracker.progress(seconds(7));
  EXPECT_EQ(progress.bytes_read, 500u);
  EXPECT_EQ(progress.bytes_to_read, 1000u);
  EXPECT_EQ(progress.archive_size, 120u);

  tracker.Observe(WithArchive(Look(1, 10, 8), 300), seconds(9), 6'000);
  EXPECT_EQ(tracker.stage(), Stage::kRemoval);
  EXPECT_EQ(tracker.progress(seconds(9)).files, 1u);
  tracker.End(seconds(10));
  const std::optional<StageTimes> times = tracker.Times();
  ASSERT_TRUE(times);
  EXPECT_EQ(times->script, seconds(3));
  EXPECT_EQ(times->archive, seconds(3));
  EXPECT_EQ(times->removal, seconds(1));
  EXPECT_EQ(times->total, seconds(7));
}

TEST(StageTracker, WhatWasThereBeforeTheCallIsNoSignOfIt) {
  // An earlier run's logs, archive and leftover temporary stay as they were:
  // declined, or a script that left no trace.
  LogDirScan before = WithArchive(Look(3, 30, 1), 50);
  before.temporaries["Stabilitylog.zip.0123.tmp"] = 7;
  StageTracker tracker(before);
  tracker.Observe(before, seconds(1), 0);
  LogDirScan shallow = before;
  shallow.deep = false;
  shallow.logs = shallow.folder = Tally{};
  tracker.Observe(shallow, seconds(2), 0);
  tracker.End(seconds(3));
  EXPECT_EQ(tracker.stage(), Stage::kWaiting);
  EXPECT_FALSE(tracker.Times());
}

TEST(StageTracker, StagesBetweenTwoLooksAreSeenByTheirTraces) {
  {
    // The archive was written and put in place between two looks.
    StageTracker tracker(Look(0, 0));
    tracker.Observe(Look(2, 20, 1), seconds(1), 0);
    tracker.Observe(WithArchive(Look(0, 0, 2), 10), seconds(2), 0);
    EXPECT_EQ(tracker.stage(), Stage::kRemoval);
    tracker.End(seconds(3));
    const std::optional<StageTimes> times = tracker.Times();
    ASSERT_TRUE(times);
    EXPECT_EQ(times->script, seconds(1));
    EXPECT_EQ(times->archive, seconds(0));
    EXPECT_EQ(times->removal, seconds(1));
  }
  {
    // The temporary went without an archive: it could not be written, and
    // no removal follows.
    StageTracker tracker(Look(0, 0));
    tracker.Observe(Look(2, 20, 1), seconds(1), 0);
    tracker.Observe(Writing(Look(2, 20, 1), 5), seconds(2), 0);
    tracker.Observe(Look(2, 20, 1), seconds(4), 0);
    tracker.End(seconds(5));
    const std::optional<StageTimes> times = tracker.Times();
    ASSERT_TRUE(times);
    EXPECT_EQ(times->archive, seconds(2));
    EXPECT_FALSE(times->removal);
  }
}

TEST(ScanLogDir, CountsTheLogsAndKnowsTheHostsAndLibrarysOwnFiles) {
  ambrel::testing::TempDir dir;
  dir.Write("host.log", std::string(1000, 'h'));
  dir.Write("Stabilitylog.lock", "");
  dir.Write("Stabilitylog.zip", std::string(40, 'z'));
  dir.Write("Stabilitylog.zip.a1b2.tmp", std::string(9, 't'));
  const std::string not_temporary = "not a temporary: no part between";
  dir.Write("Stabilitylog.zip.tmp", not_temporary);
  dir.Write("Stabilitylog/a.txt", "abc");
  dir.Write("Stabilitylog/sub/b.txt", "hello");
  dir.Write(".collecting.x/c.txt", "1234567");
#ifndef _WIN32
  // Links to a tree and a file outside: neither is followed.
  ambrel::testing::TempDir outside;
  outside.Write("big.bin", std::string(100'000, 'o'));
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "Stabilitylog/link");
  std::filesystem::create_symlink(outside.path() / "big.bin",
                                  dir.path() / "Stabilitylog/file-link");
#endif
  const LogDirScan scan = ScanLogDir(dir.path(), true);
  EXPECT_EQ(scan.folder.files, 2u);
  EXPECT_EQ(scan.folder.bytes, 8u);
  EXPECT_EQ(scan.logs.files, 4u);  // with the one that is no temporary
  EXPECT_EQ(scan.logs.bytes, 8u + 7u + not_temporary.size());
  ASSERT_EQ(scan.temporaries.size(), 1u);
  EXPECT_EQ(scan.temporaries.at("Stabilitylog.zip.a1b2.tmp"), 9u);
  ASSERT_TRUE(scan.archive);
  EXPECT_EQ(scan.archive->size, 40u);

  const LogDirScan shallow = ScanLogDir(dir.path(), false);
  EXPECT_EQ(shallow.logs, Tally{});
  EXPECT_EQ(shallow.temporaries, scan.temporaries);
  EXPECT_EQ(shallow.archive, scan.archive);
}

// An archive with `names` as members and `comment` as its comment, made by
// the zip writer.
std::string MadeArchive(const std::filesystem::path& path, int members, const char* comment) {
  zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zip, nullptr);
  for (int k = 0; k < members; ++k) {
    const std::string name = "Stabilitylog\\" + std::to_string(k) + ".txt";
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zip, name.data(), static_cast<unsigned>(name.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zip, comment), ZIP_OK);
  return ambrel::testing::ReadFile(path);
}

std::string Tail(const std::string& bytes) {
  return bytes.size() <= kZipEndRecordsSpan ? bytes
                                            : bytes.substr(bytes.size() - kZipEndRecordsSpan);
}

std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
  return out;
}

TEST(ZipMemberCount, ReadsTheEndRecordsOfAnArchive) {
  ambrel::testing::TempDir dir;
  struct Case {
    int members;
    const char* comment;
  } cases[] = {{0, nullptr},
               {3, nullptr},
               {40, "a comment"},
               // A comment that holds an end record's signature of its own.
               {2, "PK\x05\x06 looks like an end record"}};
  for (const Case& c : cases) {
    const std::string bytes = MadeArchive(dir.path() / "a.zip", c.members, c.comment);
    EXPECT_EQ(ZipMemberCount(Tail(bytes), bytes.size()), static_cast<std::uint64_t>(c.members))
        << c.members;
    // Cut short: the end record is gone.
    EXPECT_FALSE(ZipMemberCount(bytes.substr(0, bytes.size() - 1), bytes.size() - 1));
  }
  EXPECT_FALSE(ZipMemberCount("not an archive at all, no records", 33));
  EXPECT_FALSE(ZipMemberCount("", 0));
}

TEST(ZipMemberCount, TakesTheCountOfTheZip64Records) {
  // Some bytes, the Zip64 end record, its locator, and an end record whose
  // count says "see the Zip64 record".
  const std::string lead(100, 'x');
  const std::string zip64_end = Le(0x06064b50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) +
                                Le(0, 4) + Le(70'000, 8) + Le(70'000, 8) + Le(1234, 8) + Le(50, 8);
  const std::string locator = Le(0x07064b50, 4) + Le(0, 4) + Le(lead.size(), 8) + Le(1, 4);
  const std::string end = Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(0xFFFF, 2) + Le(0xFFFF, 2) +
                          Le(0xFFFFFFFF, 4) + Le(0xFFFFFFFF, 4) + Le(0, 2);
  const std::string bytes = lead + zip64_end + locator + end;
  EXPECT_EQ(ZipMemberCount(bytes, bytes.size()), 70'000u);
  // Only the last bytes at hand, as from a large archive: the same.
  const std::string tail = bytes.substr(60);
  EXPECT_EQ(ZipMemberCount(tail, bytes.size()), 70'000u);
  // The Zip64 record outside the bytes at hand.
  EXPECT_FALSE(ZipMemberCount(bytes.substr(120), bytes.size()));
}

}  // namespace
}  // namespace host
