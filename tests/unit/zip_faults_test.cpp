// The archive's failure rows that a healthy machine does not show, through
// a platform layer with faults: the exact log lines, the results, and that
// an earlier archive survives a failed write.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ambrel/log_text.h"
#include "ambrel/stability_log.h"
#include "host_text.h"
#include "log.h"
#include "log_folder_names.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zip/ziphelper.h"
#include "zip_readers/zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using ambrel::FileTime;
using ambrel::ZipHelper;
using ambrel::testing::ExpectedMember;
using ambrel::testing::FaultEnv;
using ambrel::testing::LogCapture;
using ambrel::testing::Posix;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ScopedEnv;
using ambrel::testing::TempDir;
using Lines = std::vector<std::string>;

#if defined(__SANITIZE_ADDRESS__)
// minizip 1.1 does not free a member's central header when the member's
// local header cannot be written; that allocation is not ours to free.
using MinizipLeakIgnorer = __lsan::ScopedDisabler;
#else
struct MinizipLeakIgnorer {};
#endif

std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(11);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(Posix(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ZipFaultTest : public ::testing::Test {
 protected:
  std::string D() const { return dir_.str(); }
  std::string Put(const std::string& relative, const std::string& content) const {
    dir_.Write(Posix(relative), content);
    return D() + "\\" + relative;
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A good archive at `archive`, written before the faulty one.
  std::string WriteEarlierArchive(const std::string& archive) const {
    ZipHelper earlier;
    const std::string source = Put("earlier.txt", "earlier");
    earlier.AddFile(source.c_str(), "earlier.txt");
    EXPECT_TRUE(earlier.ToZip(archive.c_str()));
    fs::remove(Posix(source));
    return ReadAll(archive);
  }

  TempDir dir_;
  FaultEnv env_;
  LogCapture log_;
};

TEST_F(ZipFaultTest, FailedFindCloseIsLoggedAndChangesNothing) {
  const std::string a = Put("top\\a.txt", "a");
  const std::string b = Put("top\\sub\\b.txt", "b");
  env_.fail_find_close = true;
  ScopedEnv scoped(&env_);

  ZipHelper zip;
  zip.AddDir((D() + "\\top").c_str(), nullptr);
  const std::string add_dir_line = "AddDir FindClose(hFind) == FALSE.(ZipHelper::AddDir)";
  EXPECT_EQ(log_.messages(), (Lines{add_dir_line, add_dir_line}));  // sub, then top
  EXPECT_EQ(zip.files().size(), 2u);
  for (const auto& event : log_.events()) {
    EXPECT_EQ(event.file, ambrel::log::kZipHelperSource);
    EXPECT_EQ(event.level, 40000);
  }
  log_.clear();

  // A file's time is looked at in its open folder: no lookup to close.
  std::uint32_t value = 0;
  EXPECT_EQ(FileTime(a.c_str(), &value), 1u);
  EXPECT_NE(value, 0u);
  EXPECT_TRUE(log_.messages().empty());

  const std::string archive = D() + "\\top.zip";
  bool whole = false;
  EXPECT_TRUE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_TRUE(whole);
  // A listed file's time comes from the file that the writer opened: no
  // lookup, and no lookup to close.
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", a, {}, {}}, {"sub\\b.txt", b, {}, {}}}));
}

// A read that stops short before the end is logged; what it gave is
// written, and the write's result decides whether the copy goes on.
TEST_F(ZipFaultTest, ReadErrorBeforeTheEnd) {
  struct Case {
    FaultEnv::ReadFault fault;
    std::uint64_t member_size;
  } cases[] = {
      {FaultEnv::ReadFault::kShort, 100 + (20000 - 8192)},
      {FaultEnv::ReadFault::kEmpty, 0},
  };
  const std::string source = Put("big.log", RandomBytes(20000));
  const std::string other = Put("next.log", "next");
  for (const Case& c : cases) {
    env_.read_fault = c.fault;
    ScopedEnv scoped(&env_);
    ZipHelper zip;
    zip.AddFile(source.c_str(), "big.log").AddFile(other.c_str(), "next.log");
    const std::string archive = D() + "\\read.zip";
    bool whole = true;
    EXPECT_TRUE(zip.ToZip(archive.c_str(), &whole));
    EXPECT_FALSE(whole);
    EXPECT_EQ(log_.messages(),
              (Lines{"error occurred in reading " + source + "(ZipHelper::Write)(ZipHelper::Write)",
                     "stayed out of the archive (it could not be read whole): " + source +
                         "(ZipHelper::ToZip)"}));
    EXPECT_TRUE(ReadersAccept(
        archive, {{"big.log", "", c.member_size, {}}, {"next.log", "", std::uint64_t{4}, {}}}));
    log_.clear();
  }
}

// A failed write into a member, in its header, its data or its closing
// flush: the archive is not put in place, the earlier one stays and no
// temporary file is left.
TEST_F(ZipFaultTest, FailedMemberWriteKeepsTheEarlierArchive) {
  const std::string archive = D() + "\\out.zip";
  const std::string earlier = WriteEarlierArchive(archive);
  struct Case {
    const char* what;
    std::string member;
    std::size_t source_size;
    std::size_t largest_write;
    bool logged;
  } cases[] = {
      // Deflated data beyond minizip's 64 KiB buffer is written by
      // zipWriteInFileInZip.
      {"data", "data.bin", 200000, 4096, true},
      // A small member's data is written when it is closed.
      {"close", "small.bin", 5000, 1024, false},
      // The member name is written with the member's header.
      {"header", std::string(2000, 'n'), 10, 1024, false},
      // A small member's header and data go out together once it is
      // closed, in one write larger than its central header.
      {"small member", "s.bin", 150, 100, false},
  };
  for (const Case& c : cases) {
    const std::string source = Put("source.bin", RandomBytes(c.source_size));
    env_.largest_write = c.largest_write;
    ScopedEnv scoped(&env_);
    ZipHelper zip;
    zip.AddFile(source.c_str(), c.member.c_str());
    bool whole = true;
    std::optional<MinizipLeakIgnorer> leak_ignorer;
    if (c.what == std::string("header")) leak_ignorer.emplace();
    EXPECT_FALSE(zip.ToZip(archive.c_str(), &whole)) << c.what;
    leak_ignorer.reset();
    EXPECT_FALSE(whole) << c.what;
    const Lines expected = c.logged ? Lines{"error occurred in writing " + source +
                                            " in the zipfile(ZipHelper::Write)(ZipHelper::Write)"}
                                    : Lines{};
    EXPECT_EQ(log_.messages(), expected) << c.what;
    EXPECT_EQ(ReadAll(archive), earlier) << c.what;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"out.zip", "source.bin"})) << c.what;
    log_.clear();
  }
}

// A write that the system refuses for a reason: the archive's failure is
// logged as before, then once with the system's reason, on the temporary
// that was written.
TEST_F(ZipFaultTest, ARefusedWriteLogsItsReason) {
  const std::string archive = D() + "\\out.zip";
  const std::string earlier = WriteEarlierArchive(archive);
  struct Case {
    const char* what;
    std::size_t source_size;
  } cases[] = {
      {"large member", 200000},  // its data goes out while it is written
      {"small member", 10},      // out when it is closed
  };
  for (const Case& c : cases) {
    const std::string source = Put("source.bin", RandomBytes(c.source_size));
    env_.write_error = ENOSPC;
    ScopedEnv scoped(&env_);
    ZipHelper zip;
    zip.AddFile(source.c_str(), "source.bin");
    EXPECT_FALSE(zip.ToZip(archive.c_str())) << c.what;
    Lines reasons;
    for (const std::string& line : log_.messages()) {
      if (line.starts_with(ambrel::kArchiveReasonLogStart)) reasons.push_back(line);
    }
    ASSERT_EQ(reasons.size(), 1u) << c.what;
    const std::string reason =
        reasons[0].substr(std::string(ambrel::kArchiveReasonLogStart).size());
    EXPECT_TRUE(reason.starts_with("disk full (ENOSPC) writing " + archive + ".")) << reason;
    EXPECT_TRUE(
        reason.ends_with(std::string(ambrel::kTemporarySuffix) + ambrel::kArchiveReasonLogEnding))
        << reason;
    EXPECT_EQ(ReadAll(archive), earlier) << c.what;
    // The host's summary of the failed collection says why, in both of its
    // languages.
    host::Outcome outcome;
    outcome.code = ambrel::kResultArchiveFailed;
    outcome.folder = D();
    outcome.archive_reason =
        reason.substr(0, reason.size() - std::string(ambrel::kArchiveReasonLogEnding).size());
    EXPECT_NE(host::SummaryLine(outcome, host::Language::kEnglish)
                  .find("could not be written: disk full (ENOSPC) writing " + archive + "."),
              std::string::npos);
    EXPECT_NE(host::SummaryLine(outcome, host::Language::kChinese)
                  .find("无法写入压缩包：磁盘已满（disk full (ENOSPC) writing " + archive + "."),
              std::string::npos);
    log_.clear();
  }
}

// The archive cannot be created, closed or put in place.
TEST_F(ZipFaultTest, ArchiveFaultsKeepTheEarlierArchive) {
  const std::string archive = D() + "\\out.zip";
  const std::string earlier = WriteEarlierArchive(archive);
  const std::string source = Put("a.txt", "a");
  // Each failure says why, as the platform told it.
  struct Case {
    bool FaultEnv::* fault;
    std::string line;
  } cases[] = {
      {&FaultEnv::fail_create,
       "error occurred opening " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)"},
      {&FaultEnv::fail_archive_close,
       "error occurred in closing " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)"},
      {&FaultEnv::fail_rename,
       "error occurred in closing " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)"},
      // Bytes that may not be on the disk never take the earlier archive's
      // place.
      {&FaultEnv::fail_sync,
       "error occurred in closing " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)"},
  };
  for (const Case& c : cases) {
    FaultEnv env;
    env.*c.fault = true;
    ScopedEnv scoped(&env);
    ZipHelper zip;
    zip.AddFile(source.c_str(), "a.txt");
    bool whole = true;
    EXPECT_FALSE(zip.ToZip(archive.c_str(), &whole)) << c.line;
    EXPECT_FALSE(whole);
    Lines lines = log_.messages();
    log_.clear();
    if (c.fault == &FaultEnv::fail_archive_close) {
      // The close comes once the archive has its name: the earlier one
      // stays, kept aside, and says so.
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_NE(lines[0].find("kept as " + D() + "\\" + ambrel::kKeptArchivePrefix),
                std::string::npos)
          << lines[0];
      EXPECT_EQ(lines[1], c.line);
      EXPECT_TRUE(lines[2].starts_with(ambrel::kArchiveReasonLogStart)) << lines[2];
      const std::vector<std::string> names = Listing();
      ASSERT_EQ(names.size(), 3u);
      EXPECT_TRUE(names[0].starts_with(ambrel::kKeptArchivePrefix)) << names[0];
      EXPECT_EQ(ReadAll(D() + "\\" + names[0]), earlier);
      fs::rename(Posix(D() + "\\" + names[0]), Posix(archive));
      continue;
    }
    // The line, then the reason that the platform gave.
    ASSERT_EQ(lines.size(), 2u) << c.line;
    EXPECT_EQ(lines[0], c.line);
    EXPECT_TRUE(lines[1].starts_with(ambrel::kArchiveReasonLogStart)) << lines[1];
    EXPECT_EQ(ReadAll(archive), earlier) << c.line;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.txt", "out.zip"})) << c.line;
  }
}

// A folder whose new entry may not be on the disk: the archive is in place,
// but the writer does not count it as written, so nothing is removed.
TEST_F(ZipFaultTest, FolderThatCannotBeSyncedIsAFailedArchive) {
  const std::string archive = D() + "\\out.zip";
  const std::string source = Put("a.txt", "a");
  env_.fail_directory_sync = true;
  ScopedEnv scoped(&env_);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  EXPECT_FALSE(zip.ToZip(archive.c_str()));
  const Lines lines = log_.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "error occurred in closing " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)");
  EXPECT_EQ(lines[1], std::string(ambrel::kArchiveReasonLogStart) + "failed (EIO) syncing " + D() +
                          ambrel::kArchiveReasonLogEnding);
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
}

}  // namespace
