// The parts of the archive's file, each alone: the temporary's life, the
// gathering of minizip's writes, and the two records mended on their way
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"
#include "collect/commit.h"
#include "log_folder_names.h"
#include "support/archive_bytes.h"
#include "support/faulty_directory.h"
#include "support/log_capture.h"
#include "support/opened.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "zip/archive_io.h"
#include "zip/zip_records.h"
#include "zip_readers/readers.h"

namespace {

namespace fs = std::filesystem;
using ambrel::ArchiveIo;
using ambrel::ArchiveTemporary;
using ambrel::testing::ArchiveBytes;
using ambrel::testing::Posix;
using ambrel::testing::ReadFile;
using ambrel::testing::TempDir;

// A directory iterator gives entries in no specified order, so the names are sorted before
// anything compares them. Folders are listed as well as files, and nothing below the top level is.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder of a test's temporaries, open as the collection holds it.
std::unique_ptr<platform::Directory> Folder(const TempDir& dir) {
  return ambrel::testing::OpenedDirectory(dir.path());
}

// The stamp of the file `name` of `folder` as it is now.
std::optional<platform::FileStamp> StampNow(platform::Directory& folder, const std::wstring& name) {
  platform::FindDataW found;
  platform::FileStamp stamp;
  if (!folder.ExamineChild(name, &found, &stamp).ok()) return std::nullopt;
  return stamp;
}

// Writes `bytes` into a new temporary of out.zip and commits it.
bool CommitNew(ArchiveTemporary& temporary, const std::string& bytes,
               const std::optional<platform::FileStamp>& replaceable) {
  platform::WritableFile* file = temporary.Create();
  return file != nullptr && file->Write(bytes.data(), bytes.size()) == bytes.size() &&
         temporary.Commit(replaceable);
}

TEST(ArchiveTemporaryTest, IsRemovedUnlessCommitted) {
  TempDir dir;
  dir.Write("out.zip", "earlier");
  auto folder = Folder(dir);
  ASSERT_NE(folder, nullptr);
  {
    ArchiveTemporary temporary(*folder, dir.str(), L"out.zip");
    ASSERT_NE(temporary.Create(), nullptr);
    EXPECT_TRUE(temporary.name().starts_with(L"out.zip."));
    EXPECT_TRUE(fs::exists(dir.path() / temporary.name()));
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.zip"});
  EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "earlier");
}

// The commit replaces only the file that the caller saw: that one is
// deleted once the new archive is in place; any other file found there
// (none seen, changed since, or another file of the same bytes and time) is
// kept aside under the first free kept name, however many are taken.
TEST(ArchiveTemporaryTest, CommitKeepsEveryArchiveItDidNotSee) {
  enum class Since { kNothing, kWritten, kReplaced };
  struct Case {
    const char* name;
    bool earlier;  // an archive is in place
    bool seen;     // the caller saw it
    Since since;   // what happened at its name after that
    bool kept;
  } cases[] = {
      {"no archive in place", false, false, Since::kNothing, false},
      {"the archive seen", true, true, Since::kNothing, false},
      {"an archive not seen", true, false, Since::kNothing, true},
      {"the archive seen, written since", true, true, Since::kWritten, true},
      {"the archive seen, replaced since by its copy", true, true, Since::kReplaced, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto folder = Folder(dir);
    ASSERT_NE(folder, nullptr);
    std::optional<platform::FileStamp> seen;
    const std::string earlier = ArchiveBytes("earlier.txt", "earlier");
    ASSERT_FALSE(earlier.empty());
    if (c.earlier) {
      dir.Write("out.zip", earlier);
      const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
          std::chrono::seconds(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1))));
      fs::last_write_time(dir.path() / "out.zip", when);
      // Names the kept copy would take first are taken.
      dir.Write("Stabilitylog-20261225T075501Z.zip", "taken");
      dir.Write("Stabilitylog-20261225T075501Z-2.zip", "taken");
      if (c.seen) seen = StampNow(*folder, L"out.zip");
      if (c.since == Since::kWritten) {
        std::ofstream(dir.path() / "out.zip", std::ios::app) << " and more";
        fs::last_write_time(dir.path() / "out.zip", when + std::chrono::seconds(0));
      }
      // The same bytes and last-write time in another file: only its
      // identity tells it from the one seen.
      if (c.since == Since::kReplaced) {
        dir.Write("copy", earlier);
        fs::last_write_time(dir.path() / "copy", when);
        fs::rename(dir.path() / "copy", dir.path() / "out.zip");
      }
    }
    ArchiveTemporary temporary(*folder, dir.str(), L"out.zip");
    ASSERT_TRUE(CommitNew(temporary, "later", seen));
    EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "later");
    const fs::path kept = dir.path() / "Stabilitylog-20261225T075501Z-3.zip";
    EXPECT_EQ(fs::exists(kept), c.kept);
    EXPECT_EQ(temporary.kept(), c.kept ? std::vector<std::wstring>{kept.filename().wstring()}
                                       : std::vector<std::wstring>{});
    if (c.kept) {
      EXPECT_TRUE(ReadFile(kept).starts_with(earlier));
    }
    if (c.earlier) {
      EXPECT_EQ(ReadFile(dir.path() / "Stabilitylog-20261225T075501Z-2.zip"), "taken");
    }
    EXPECT_EQ(Names(dir.path()).size(), c.earlier ? 3u + c.kept : 1u);
  }
}

// A file at the target's name that is no archive (random bytes, nothing, a
// zip cut short) is never dropped as the archive seen, nor called one that
// may hold the only copy of logs: planted before the caller looked or put
// there after, it is kept as it was under a .bin kept name, and said to be
// no archive. An archive there is dropped when seen and kept when not.
TEST(ArchiveTemporaryTest, AFileThatIsNoArchiveIsKeptAsItWas) {
  const std::string archive = ArchiveBytes("earlier.txt", std::string(3000, 'e'));
  ASSERT_GT(archive.size(), 100u);
  std::string random(4096, '\0');
  std::mt19937 bytes(7);
  for (char& byte : random) byte = static_cast<char>(bytes());
  const struct {
    const char* what;
    std::string bytes;
    bool is_archive;
  } files[] = {
      {"random bytes", random, false},
      {"an empty file", "", false},
      {"a zip cut short", archive.substr(0, archive.size() / 2), false},
      // The end record alone: a zip whose directory lists nothing.
      {"an empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), false},
      {"an archive", archive, true},
  };
  const std::string no_archive =
      "a file that is no archive (no zip whose directory lists members) was at the archive's "
      "name; kept as it was, as ";
  for (const auto& file : files) {
    for (const bool seen : {true, false}) {
      SCOPED_TRACE(std::string(file.what) + (seen ? ", planted before the look" : ", put after"));
      TempDir dir;
      auto folder = Folder(dir);
      ASSERT_NE(folder, nullptr);
      dir.Write("out.zip", file.bytes);
      const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
          std::chrono::seconds(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1))));
      fs::last_write_time(dir.path() / "out.zip", when);
      std::unique_ptr<platform::ReadableFile> read;
      ASSERT_TRUE(folder->OpenChildForRead(L"out.zip", &read).ok());
      EXPECT_EQ(ambrel::IsArchive(*read), file.is_archive);
      read.reset();
      const std::optional<platform::FileStamp> stamp =
          seen ? StampNow(*folder, L"out.zip") : std::nullopt;
      ambrel::testing::LogCapture log;
      ArchiveTemporary temporary(*folder, dir.str(), L"out.zip");
      ASSERT_TRUE(CommitNew(temporary, "later", stamp));
      EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "later");
      if (file.is_archive && seen) {
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.zip"});
        EXPECT_TRUE(temporary.kept().empty());
        EXPECT_TRUE(log.messages().empty());
        continue;
      }
      const std::string kept =
          std::string("Stabilitylog-20261225T075501Z") + (file.is_archive ? ".zip" : ".bin");
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{kept, "out.zip"}));
      EXPECT_EQ(ReadFile(dir.path() / kept), file.bytes);
      EXPECT_EQ(temporary.kept(), std::vector<std::wstring>{fs::path(kept).wstring()});
      EXPECT_EQ(temporary.kept_why(),
                std::vector<std::uint32_t>{file.is_archive ? AMBREL_KEPT_ONLY_COPY
                                                           : AMBREL_KEPT_NOT_AN_ARCHIVE});
      const std::string line = file.is_archive
                                   ? "the archive in place may hold the only copy of logs; kept as "
                                   : no_archive;
      EXPECT_EQ(log.messages(), std::vector<std::string>{line + dir.str() + "\\" + kept +
                                                         "(ArchiveTemporary::Commit)"});
    }
  }
}

// Another run's archive takes the target's name between the move aside and
// the rename in, once or time after time: the commit goes round again,
// moves that one aside too, and replaces none of them.
TEST(ArchiveTemporaryTest, ACollisionGoesRoundAgainAndReplacesNothing) {
  for (int collisions : {1, 3}) {
    SCOPED_TRACE(collisions);
    TempDir dir;
    dir.Write("out.zip", ArchiveBytes("earlier.txt", "earlier"));
    int left = collisions;
    auto faults = std::make_shared<ambrel::testing::DirectoryFaults>();
    faults->before_change = [&](const char* operation, const std::wstring&,
                                const std::wstring& name) {
      if (std::string(operation) == "renaming" && left > 0 &&
          ambrel::IsArchiveTemporary(fs::path(name).string(), "out.zip")) {
        dir.Write("out.zip", ArchiveBytes("a.txt", "another run's " + std::to_string(left--)));
      }
      return platform::Status();
    };
    ambrel::testing::FaultyDirectory folder(Folder(dir), faults);
    const std::optional<platform::FileStamp> seen = StampNow(folder, L"out.zip");
    ArchiveTemporary temporary(folder, dir.str(), L"out.zip");
    ASSERT_TRUE(CommitNew(temporary, "later", seen));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "later");
    // Each archive that took the name is kept aside, and named as kept; the
    // one seen goes once the new one has its place.
    std::multiset<std::string> aside;
    std::set<std::string> kept_names;
    for (const std::string& name : Names(dir.path())) {
      if (name == "out.zip") continue;
      EXPECT_TRUE(name.starts_with(ambrel::kKeptArchivePrefix)) << name;
      aside.insert(ReadFile(dir.path() / name));
      kept_names.insert(name);
    }
    std::multiset<std::string> expected;
    for (int n = 1; n <= collisions; ++n) {
      expected.insert(ArchiveBytes("a.txt", "another run's " + std::to_string(n)));
    }
    EXPECT_EQ(aside, expected);
    std::set<std::string> told;
    for (const std::wstring& name : temporary.kept()) told.insert(fs::path(name).string());
    EXPECT_EQ(told, kept_names);
  }
}

TEST(ArchiveTemporaryTest, LeftoversOfTheTargetAloneAreRemovedUnlessALiveRunHoldsThem) {
  TempDir dir;
  for (const char* name : {"out.zip.1a2b.tmp", "out.zip.x.tmp", "out.zip.tmp", "out.zip.1a2b",
                           "other.zip.1a2b.tmp", "out.zip"}) {
    dir.Write(name, "x");
  }
  fs::create_directories(dir.path() / "out.zip.dir.tmp");
  auto folder = Folder(dir);
  ASSERT_NE(folder, nullptr);
  // Another run's temporary, open while it writes.
  auto other = Folder(dir);
  ASSERT_NE(other, nullptr);
  ArchiveTemporary live(*other, dir.str(), L"out.zip");
  ASSERT_NE(live.Create(), nullptr);
  const std::string live_name = fs::path(live.name()).string();
  ArchiveTemporary(*folder, dir.str(), L"out.zip").RemoveLeftovers();
  std::vector<std::string> expected = {"other.zip.1a2b.tmp", "out.zip", "out.zip.1a2b",
                                       "out.zip.dir.tmp", live_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
}

// A file in memory that notes each write that reaches it.
class MemoryFile : public platform::WritableFile {
 public:
  std::string bytes;
  std::vector<std::size_t> writes;
  // The default refuses no write; a test lowers it to make larger writes fail.
  std::size_t largest_write = SIZE_MAX;

  std::size_t Write(const void* data, std::size_t n) override {
    if (n > largest_write) return 0;
    writes.push_back(n);
    if (at_ + n > bytes.size()) bytes.resize(at_ + n);
    std::copy_n(static_cast<const char*>(data), n, bytes.begin() + static_cast<long>(at_));
    at_ += n;
    return n;
  }
  std::size_t Read(void*, std::size_t) override { return 0; }
  platform::Status Seek(std::int64_t offset, Origin origin) override {
    if (origin != Origin::kBegin) return platform::ErrnoStatus(EINVAL, "seeking", "memory");
    at_ = static_cast<std::size_t>(offset);
    return platform::Status();
  }
  std::int64_t Tell() override { return static_cast<std::int64_t>(at_); }
  platform::Status Sync() override { return platform::Status(); }
  platform::Status Close() override { return platform::Status(); }
  platform::Status status() const override { return platform::Status(); }
  platform::Status Stamp(platform::FileStamp* stamp) const override {
    *stamp = platform::FileStamp{.size = bytes.size()};
    return platform::Status();
  }

 private:
  std::size_t at_ = 0;
};

// Three writes of 100 stay gathered, and the two bytes at offset 10 are changed there too. The
// write of 5000 first pushes out the 300 waiting bytes and then goes out itself, which keeps the
// file in order.
TEST(ArchiveIoTest, SmallWritesAreGatheredAndLargeOnesGoOutAtOnce) {
  MemoryFile file;
  ArchiveIo io(file);
  zlib_filefunc64_def functions = io.Functions();
  voidpf stream = functions.zopen64_file(functions.opaque, "out.zip", ZLIB_FILEFUNC_MODE_CREATE);
  ASSERT_EQ(stream, &file);
  const std::string small(100, 's');
  const std::string large(5000, 'L');
  for (int i = 0; i < 3; ++i) functions.zwrite_file(functions.opaque, stream, small.data(), 100);
  EXPECT_TRUE(file.writes.empty());
  // Back into what was gathered: the sizes of a closed member's header.
  functions.zseek64_file(functions.opaque, stream, 10, ZLIB_FILEFUNC_SEEK_SET);
  functions.zwrite_file(functions.opaque, stream, "XY", 2);
  functions.zseek64_file(functions.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END);
  EXPECT_TRUE(file.writes.empty());
  functions.zwrite_file(functions.opaque, stream, large.data(), large.size());
  EXPECT_EQ(file.writes, (std::vector<std::size_t>{300, 5000}));
  functions.zwrite_file(functions.opaque, stream, small.data(), 100);
  EXPECT_TRUE(io.Flush());
  EXPECT_EQ(file.writes, (std::vector<std::size_t>{300, 5000, 100}));
  // The first 300 bytes are 10 of the small text, the 2 patched ones and the remaining 288.
  EXPECT_EQ(file.bytes, small.substr(0, 10) + "XY" + std::string(288, 's') + large + small);
  EXPECT_EQ(functions.zclose_file(functions.opaque, stream), 0);
}

// A gathered write reports its full 100 bytes although nothing has reached the file, so the
// failure shows only in Flush. The failed Flush also empties the buffer, and a later true does not
// mean that the earlier bytes arrived.
TEST(ArchiveIoTest, AFailedFlushLosesWhatWasGathered) {
  MemoryFile file;
  file.largest_write = 50;
  ArchiveIo io(file);
  zlib_filefunc64_def functions = io.Functions();
  voidpf stream = functions.zopen64_file(functions.opaque, "out.zip", ZLIB_FILEFUNC_MODE_CREATE);
  EXPECT_EQ(functions.zwrite_file(functions.opaque, stream, std::string(100, 'a').data(), 100),
            100u);
  EXPECT_FALSE(io.Flush());
  EXPECT_TRUE(io.Flush());  // nothing left
  EXPECT_TRUE(file.bytes.empty());
}

// A central header with a name, an extra field and a comment of the given
// lengths.
std::string CentralHeader(std::size_t name, std::size_t extra, std::size_t comment) {
  // The fixed part of a central header is 46 bytes, with the three lengths at 28, 30 and 32 as
  // little-endian 16-bit numbers. Only their low bytes are set here, so each length must stay
  // below 256.
  std::string header(46, '\0');
  header.replace(0, 4, "PK\x01\x02", 4);
  header[28] = static_cast<char>(name);
  header[30] = static_cast<char>(extra);
  header[32] = static_cast<char>(comment);
  return header + std::string(name, 'n') + std::string(extra, 'e') + std::string(comment, 'c');
}

// The marks land on the text members' headers however the directory is cut
// into writes.
TEST(CentralTextMarkerTest, MarksTextHeadersInWritesOfAnySize) {
  const std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::string directory =
      CentralHeader(5, 0, 0) + CentralHeader(200, 9, 3) + CentralHeader(0, 0, 40) + end;
  std::string expected = directory;
  // The mark is the lowest bit of the internal attributes, at offset 36 of a header. The third
  // header starts after 46 + 5 and 46 + 212 bytes, where 212 is 200 + 9 + 3, so its mark lies at
  // 345.
  expected[36] = 1;
  expected[46 + 5 + 46 + 212 + 36] = 1;
  // Cuts of one byte split every signature, length and mark across calls, and the last cut passes
  // the directory whole. A new marker is made for each cut because its place in the directory
  // carries over between calls.
  for (std::size_t cut = 1; cut <= directory.size(); ++cut) {
    ambrel::zip_records::CentralTextMarker marker({true, false, true});
    std::string out;
    for (std::size_t at = 0; at < directory.size(); at += cut) {
      const std::string piece = directory.substr(at, cut);
      out.append(marker.Mark(piece.data(), piece.size()), piece.size());
    }
    EXPECT_EQ(out, expected) << "writes of " << cut;
  }
}

TEST(Zip64EndTest, RecordsInPlaceOfTheEndRecordWhenMinizipLeftThemOut) {
  namespace records = ambrel::zip_records;
  std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  end[12] = 0x10;  // central directory size
  end[16] = 0x20;  // and offset
  ambrel::zip_records::Tail tail;
  const std::string before(30, 'd');
  tail.Keep(before.data(), before.size());
  tail.Keep(end.data(), end.size());
  std::string out;
  std::int64_t at = 0;
  // 70000 members do not fit the end record's 16-bit count. The new records start where the old
  // end record did, at 1000 - 22 = 978, and the output repeats that end record after them.
  ASSERT_TRUE(records::Zip64End(tail.bytes(), 70000, 1000, &out, &at));
  EXPECT_EQ(at, 1000 - 22);
  ASSERT_EQ(out.size(), 56u + 20u + 22u);
  EXPECT_EQ(out.substr(0, 4), std::string("PK\x06\x06", 4));
  // The member count starts at offset 24 of the first record, lowest byte first. The casts to
  // unsigned keep a byte of 0x80 or more from spreading its sign into the sum.
  EXPECT_EQ(static_cast<unsigned char>(out[24]) | (static_cast<unsigned char>(out[25]) << 8) |
                (static_cast<unsigned char>(out[26]) << 16),
            70000);
  EXPECT_EQ(out.substr(56, 4), std::string("PK\x06\x07", 4));
  EXPECT_EQ(out.substr(76), end);

  // With the locator there already nothing is added; without an end record
  // the archive is broken.
  const std::string locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
  // The locator is 20 bytes and stands directly before the end record. Success with empty output
  // means that there is nothing to write, while false means that no end record was found.
  ASSERT_TRUE(records::Zip64End(locator + end, 70000, 1000, &out, &at));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(records::Zip64End(std::string(42, 'x'), 70000, 1000, &out, &at));
}

}  // namespace
