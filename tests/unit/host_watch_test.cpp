// What the host makes of a collection from outside: the stages told from
// looks at the log directory, the look itself, and the member count of an
// archive from its end records.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include <zip.h>

#include "host_system.h"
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

StageBoundary At(ambrel::CollectionStage stage, Duration at) { return StageBoundary{stage, at}; }

TEST(StageTracker, TheStagesAreThoseTheLibraryReports) {
  using ambrel::CollectionStage;
  StageTracker tracker(Look(0, 0));
  // The dialog: nothing reported, nothing shown.
  tracker.Observe(Look(0, 0), seconds(1));
  EXPECT_EQ(tracker.stage(), Stage::kWaiting);
  EXPECT_FALSE(tracker.Shown());

  // Another collection of this user holds the lock, which the library
  // reports only then: the wait is shown at once.
  tracker.Enter(At(CollectionStage::kLock, seconds(1)));
  tracker.Observe(Look(0, 0), seconds(2));
  EXPECT_TRUE(tracker.Shown());
  EXPECT_EQ(ProgressLine(tracker.progress(milliseconds(2'500)), Language::kEnglish),
            "Waiting: another collection of this user in this folder is running, 1.5 s");

  // The script: shown at once, even while it has written nothing.
  tracker.Enter(At(CollectionStage::kScript, seconds(3)));
  tracker.Observe(Look(0, 0), seconds(3));
  EXPECT_EQ(tracker.stage(), Stage::kScript);
  EXPECT_TRUE(tracker.Shown());
  EXPECT_EQ(ProgressLine(tracker.progress(milliseconds(3'400)), Language::kEnglish),
            "Script running: 0 files, 0 B in the log folder, 0.4 s");
  tracker.Observe(Look(4, 1000, 6), seconds(4));
  Progress progress = tracker.progress(milliseconds(4'500));
  EXPECT_EQ(progress.files, 4u);
  EXPECT_EQ(progress.bytes, 1000u);
  EXPECT_EQ(progress.elapsed, milliseconds(1'500));

  // The archive: the reads as the library tells them, whatever the folder
  // held (a sparse file reads more than it takes on disk).
  tracker.Enter(At(CollectionStage::kArchive, seconds(5)));
  // One count of the folder, which stands still now, for a library that
  // tells no total; then no more.
  EXPECT_TRUE(tracker.WantsDeepScan());
  tracker.Observe(Look(4, 30'000, 6), milliseconds(5'100));
  EXPECT_FALSE(tracker.WantsDeepScan());
  tracker.Read(500, 0);
  tracker.Observe(Writing(Look(4, 1000, 6), 120), seconds(7));
  progress = tracker.progress(seconds(7));
  EXPECT_EQ(progress.stage, Stage::kArchive);
  EXPECT_EQ(progress.bytes_read, 500u);
  EXPECT_EQ(progress.bytes_to_read, 30'000u);
  EXPECT_EQ(progress.archive_size, 120u);
  // A total that the library tells is taken over the count.
  tracker.Read(600, 10'000);
  EXPECT_EQ(tracker.progress(seconds(7)).bytes_to_read, 10'000u);

  // The sync of the archive's bytes, within the archive's time.
  tracker.Enter(At(static_cast<CollectionStage>(AMBREL_STAGE_SYNC), seconds(8)));
  EXPECT_TRUE(tracker.Shown());
  EXPECT_EQ(ProgressLine(tracker.progress(milliseconds(8'300)), Language::kEnglish),
            "Making sure the archive is on the disk, 0.3 s");

  tracker.Enter(At(CollectionStage::kRemoval, seconds(9)));
  tracker.Observe(WithArchive(Look(1, 10, 8), 300), seconds(9));
  EXPECT_EQ(tracker.progress(seconds(9)).files, 1u);
  tracker.Enter(At(CollectionStage::kEnd, seconds(10)));
  EXPECT_FALSE(tracker.Shown());
  const std::optional<StageTimes> times = tracker.Times();
  ASSERT_TRUE(times);
  EXPECT_EQ(times->lock, seconds(2));
  EXPECT_EQ(times->script, seconds(2));
  EXPECT_EQ(times->archive, seconds(4));
  EXPECT_EQ(times->removal, seconds(1));
  EXPECT_EQ(times->total, seconds(9));
  EXPECT_EQ(BoundariesText(tracker.boundaries()),
            "lock 1000 ms, script 3000 ms, archive 5000 ms, sync 8000 ms, removal 9000 ms, "
            "end 10000 ms");
}

TEST(StageTracker, WhereAPromptMayBeUpTheScriptWaitsForATrace) {
  using ambrel::CollectionStage;
  StageTracker tracker(Look(0, 0), /*prompt_on_terminal=*/true);
  tracker.Enter(At(CollectionStage::kScript, seconds(3)));
  tracker.Observe(Look(0, 0), seconds(3));
  EXPECT_FALSE(tracker.Shown());
  tracker.Observe(Look(1, 10, 6), seconds(4));
  EXPECT_TRUE(tracker.Shown());
}

TEST(StageTracker, OnlyTheStagesReachedHaveDurations) {
  using ambrel::CollectionStage;
  {
    // Declined: nothing reported, whatever the log directory shows.
    LogDirScan before = WithArchive(Look(3, 30, 1), 50);
    before.temporaries["Stabilitylog.zip.0123.tmp"] = 7;
    StageTracker tracker(before);
    tracker.Observe(Look(5, 50, 2), seconds(1));
    EXPECT_FALSE(tracker.Shown());
    EXPECT_FALSE(tracker.Times());
  }
  {
    // The archive could not be written: no removal follows.
    StageTracker tracker(Look(0, 0));
    tracker.Enter(At(CollectionStage::kLock, seconds(1)));
    tracker.Enter(At(CollectionStage::kScript, seconds(1)));
    tracker.Enter(At(CollectionStage::kArchive, seconds(2)));
    tracker.Enter(At(CollectionStage::kEnd, seconds(4)));
    const std::optional<StageTimes> times = tracker.Times();
    ASSERT_TRUE(times);
    EXPECT_EQ(times->lock, seconds(0));
    EXPECT_EQ(times->script, seconds(1));
    EXPECT_EQ(times->archive, seconds(2));
    EXPECT_FALSE(times->removal);
    EXPECT_EQ(times->total, seconds(3));
  }
}

TEST(ScanLogDir, CountsTheLogsAndKnowsTheHostsAndLibrarysOwnFiles) {
  ambrel::testing::TempDir dir;
  dir.Write("host.log", std::string(1000, 'h'));
  dir.Write("Stabilitylog.zip", std::string(40, 'z'));
  dir.Write("Stabilitylog.zip.a1b2.tmp", std::string(9, 't'));
  const std::string not_temporary = "not a temporary: another ending";
  dir.Write("Stabilitylog.zip.keep", not_temporary);
  dir.Write("Stabilitylog.zip.tmp", "older runs' fixed name");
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
  ASSERT_EQ(scan.temporaries.size(), 2u);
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

#ifndef _WIN32
// Every file below a folder is counted, past paths longer than the
// system's longest and with few descriptors to spare; each with the name
// that the archive gives it, none for a name that it cannot hold.
TEST(WalkTree, CountsThroughDepthAndAShortageOfDescriptors) {
  ambrel::testing::TempDir dir;
  dir.Write("top.txt", "t");
  dir.Write("a\\b/f.txt", "backslash");
  const std::string level(200, 'd');
  // Made below the limit with relative steps, as the hostile tree is.
  const std::string make = "cd '" + dir.str() + "' && for i in $(seq 30); do mkdir -p " + level +
                           " && cd -P " + level +
                           " || exit 1; [ $((i % 6)) = 0 ] && echo x > f$i.txt; "
                           "done; true";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto count = [&dir] {
    std::map<std::string, std::uint64_t> files;
    int unnamed = 0;
    const bool whole = WalkTree(dir.path(), [&](const TreeEntry& entry) {
      if (entry.directory) return;
      if (entry.member.empty()) {
        ++unnamed;
      } else if (entry.member.size() < 100) {
        files[entry.member] = entry.size;
      } else {
        files["deep"] += 1;
      }
    });
    return std::make_tuple(whole, files, unnamed);
  };
  const auto expected =
      std::make_tuple(true, std::map<std::string, std::uint64_t>{{"deep", 5}, {"top.txt", 1}}, 1);
  EXPECT_EQ(count(), expected);
  // In a process with three descriptors to spare.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int open_fds = 0;
    for (int fd = 0; fd < 1024; ++fd) open_fds += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    const struct rlimit limit{static_cast<rlim_t>(open_fds + 3), static_cast<rlim_t>(open_fds + 3)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::_Exit(count() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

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

// Each member's stored name with its size, from the central directory that
// the end records point to; nothing for a broken directory.
TEST(ZipMemberSizes, ReadsTheCentralDirectory) {
  ambrel::testing::TempDir dir;
  const std::string bytes = MadeArchive(dir.path() / "a.zip", 3, "PK\x01\x02 in a comment");
  const std::optional<std::uint64_t> offset = ZipDirectoryOffset(Tail(bytes), bytes.size());
  ASSERT_TRUE(offset);
  const std::string directory = bytes.substr(static_cast<std::size_t>(*offset));
  const std::optional<std::map<std::string, std::uint64_t>> sizes = ZipMemberSizes(directory, 3);
  ASSERT_TRUE(sizes);
  // Each member holds its own name.
  EXPECT_EQ(*sizes, (std::map<std::string, std::uint64_t>{{"Stabilitylog\\0.txt", 18},
                                                          {"Stabilitylog\\1.txt", 18},
                                                          {"Stabilitylog\\2.txt", 18}}));
  EXPECT_FALSE(ZipMemberSizes(directory.substr(0, 60), 3));
  EXPECT_FALSE(ZipMemberSizes(directory, 4));  // the end record is no header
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
