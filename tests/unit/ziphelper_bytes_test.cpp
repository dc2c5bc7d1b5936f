// The archive's bytes: whatever way the writer deflates its members, the
// archive must be the one that minizip's own compression writes, member by
// member (zipOpenNewFileInZip3 at the default level, zipWriteInFileInZip of
// each 8192-byte block, zipCloseFileInZip), headers, deflate streams and
// the central directory's text marks included.

#include <string>
#include <vector>

#include "zip_readers/plain_writer.h"
#include "ziphelper_fixture.h"

namespace ambrel::testing {
namespace {

// Where two archives first differ.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  if (at == got.size() && at == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the archives (" << got.size() << " and "
                                       << expected.size() << " bytes) differ from byte " << at;
}

// How many central headers carry the text mark (internal attributes 1).
int TextMarks(const std::string& archive) {
  int marks = 0;
  const std::string signature("PK\x01\x02", 4);
  for (std::size_t at = archive.find(signature); at != std::string::npos;
       at = archive.find(signature, at + 1)) {
    if (at + 46 <= archive.size() && archive[at + 36] == 1 && archive[at + 37] == 0) ++marks;
  }
  return marks;
}

// A log's text: lines of words, numbers and times.
std::string LogText(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"driver", "timeout", "retry", "status", "handle",
                                       "queue",  "flushed", "cache", "ERROR",  "INFO"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < n) {
    text += "2021-03-15 14:" + std::to_string(rng() % 60) + ":" + std::to_string(rng() % 60);
    for (unsigned w = 0, words = 3 + rng() % 8; w < words; ++w) {
      text += ' ';
      text += kWords[rng() % 10];
    }
    text += " 0x" + std::to_string(rng()) + "\r\n";
  }
  text.resize(n);
  return text;
}

std::string Repeated(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(ZipHelperTest, ArchivesEqualTheReferenceWritersByteForByte) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // A large member, then small ones cut from it: a stream that carried
  // anything over from one member to the next would find matches in them.
  Files after_large = {{"a\\large.log", LogText(300000, 11)}};
  for (int i = 0; i < 40; ++i) {
    after_large.push_back({"b\\slice" + std::to_string(i) + ".log",
                           after_large[0].second.substr(1000u * i, 50u + 37u * i)});
  }
  // Many tiny files: text, binary, and text with a control character, with
  // names of many lengths (and one member name past 255 bytes), so that
  // central headers of every size meet the ends of minizip's blocks of the
  // central directory.
  Files tiny;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "t\\" + std::string(1 + i % 40, 'n') + std::to_string(i) + ".txt";
    std::string content = i % 3 == 0 ? RandomBytes(i % 200) : LogText(i % 300, i);
    if (i % 5 == 1 && !content.empty()) content[content.size() / 2] = '\x01';
    tiny.push_back({name, content});
  }
  struct Case {
    const char* name;
    Files files;
  } cases[] = {
      {"text", {{"system.log", LogText(150000, 1)}, {"short.txt", "one line\n"}}},
      {"binary", {{"Event\\Log0.evtx", RandomBytes(70000)}}},
      {"zero", {{"Minidump\\MEMORY.DMP", std::string(200000, '\0')}}},
      {"repeated",
       {{"pattern.bin", Repeated(RandomBytes(1000), 300)},
        {"letters.txt", std::string(100000, 'a')}}},
      {"empty", {{"empty.log", ""}, {"next.log", "after the empty one"}}},
      {"blocks of 8192",
       {{"8192.txt", LogText(8192, 2)},
        {"8193.txt", LogText(8193, 3)},
        {"8193.bin", RandomBytes(8193)}}},
      // Text whose first block is text and whose later part is not, and
      // the other way round: the mark follows deflate's first block.
      {"mixed",
       {{"text-first.log", LogText(200000, 4) + std::string(10, '\0') + RandomBytes(5000)},
        {"binary-first.log", std::string(4, '\0') + LogText(200000, 5)}}},
      {"after a large member", after_large},
      {"many tiny files", tiny},
  };
  for (const Case& c : cases) {
    const std::string top = std::string("trees\\") + c.name;
    for (const auto& [name, content] : c.files) Put(top + "\\" + name, content);
    ZipHelper zip;
    zip.AddDir((D() + "\\" + top).c_str(), nullptr);
    ASSERT_EQ(zip.files().size(), c.files.size()) << c.name;
    if (c.files.size() > 100) {
      const std::string first = zip.files().begin()->first;
      zip.AddFile(first.c_str(), (std::string(300, 'L') + ".txt").c_str());
    }
    const std::string archive = D() + "\\" + c.name + ".zip";
    const std::string reference = D() + "\\" + c.name + ".reference.zip";
    ASSERT_TRUE(zip.ToZip(archive.c_str())) << c.name;
    ASSERT_TRUE(WritePlainArchive(zip.files(), reference)) << c.name;
    const std::string expected = ReadFile(Posix(reference));
    EXPECT_TRUE(SameBytes(ReadFile(Posix(archive)), expected)) << c.name;
    if (std::string(c.name) == "text") {
      EXPECT_EQ(TextMarks(expected), 2) << c.name;
    }
    if (std::string(c.name) == "binary") {
      EXPECT_EQ(TextMarks(expected), 0) << c.name;
    }
  }
  EXPECT_TRUE(log_.events().empty());
}

}  // namespace
}  // namespace ambrel::testing
