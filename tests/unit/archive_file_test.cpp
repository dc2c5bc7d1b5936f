// The parts of the archive's file, each alone: the temporary's life, the
// gathering of minizip's writes, and the two records mended on their way
// out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zip/archive_io.h"
#include "zip/archive_temporary.h"
#include "zip/zip_records.h"
#include "zip_readers/readers.h"

namespace {

namespace fs = std::filesystem;
using ambrel::ArchiveIo;
using ambrel::ArchiveTemporary;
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

// The first temporary leaves its block without Commit, and its destructor takes the file away, so
// the target keeps "earlier". The second is committed and checked while the object still lives, so
// its new bytes and the missing temporary name come from Commit and not from the destructor.
TEST(ArchiveTemporaryTest, IsRemovedUnlessCommittedAndThenReplacesTheTarget) {
  TempDir dir;
  const std::string target = dir.str() + "\\out.zip";
  dir.Write("out.zip", "earlier");
  {
    ArchiveTemporary temporary(platform::DefaultEnv(), target);
    ASSERT_NE(temporary.Create(), nullptr);
    // The temporary's name is the target's plus a dot and more, which puts it in the target's own
    // folder. RemoveLeftovers depends on the same naming to recognise files of an interrupted run.
    EXPECT_TRUE(temporary.path().starts_with(target + "."));
    EXPECT_TRUE(fs::exists(Posix(temporary.path())));
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.zip"});
  EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "earlier");

  ArchiveTemporary temporary(platform::DefaultEnv(), target);
  platform::WritableFile* file = temporary.Create();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("later", 5), 5u);
  EXPECT_TRUE(temporary.Commit());
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.zip"});
  EXPECT_EQ(ReadFile(dir.path() / "out.zip"), "later");
}

// A leftover starts with the target's name and ends in ".tmp", and the part between may be
// missing, as in "out.zip.tmp". "out.zip.1a2b" stays for want of the ending, "other.zip.1a2b.tmp"
// for its other target, and "out.zip.dir.tmp" because it is a folder.
TEST(ArchiveTemporaryTest, LeftoversOfTheTargetAloneAreRemoved) {
  TempDir dir;
  for (const char* name : {"out.zip.1a2b.tmp", "out.zip.x.tmp", "out.zip.tmp", "out.zip.1a2b",
                           "other.zip.1a2b.tmp", "out.zip"}) {
    dir.Write(name, "x");
  }
  fs::create_directories(dir.path() / "out.zip.dir.tmp");
  ArchiveTemporary(platform::DefaultEnv(), dir.str() + "\\out.zip").RemoveLeftovers();
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"other.zip.1a2b.tmp", "out.zip",
                                                         "out.zip.1a2b", "out.zip.dir.tmp"}));
}

// A file in memory that notes each write that reaches it.
class MemoryFile : public platform::WritableFile {
 public:
  std::string bytes;
  std::vector<std::size_t> writes;
  // The default refuses no write; a test lowers it to make larger writes fail.
  std::size_t largest_write = SIZE_MAX;

  // A write succeeds whole or not at all. A refused one returns 0 before it is noted, so it
  // changes neither the bytes, the position nor the list of writes.
  std::size_t Write(const void* data, std::size_t n) override {
    if (n > largest_write) return 0;
    writes.push_back(n);
    // The file grows only when the write ends past its last byte, so a write after a seek back
    // overwrites in place and cuts nothing off.
    if (at_ + n > bytes.size()) bytes.resize(at_ + n);
    std::copy_n(static_cast<const char*>(data), n, bytes.begin() + static_cast<long>(at_));
    at_ += n;
    return n;
  }
  std::size_t Read(void*, std::size_t) override { return 0; }
  bool Seek(std::int64_t offset, Origin origin) override {
    if (origin != Origin::kBegin) return false;
    at_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::int64_t Tell() override { return static_cast<std::int64_t>(at_); }
  bool Sync() override { return true; }
  bool Close() override { return true; }
  bool HasError() const override { return false; }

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
