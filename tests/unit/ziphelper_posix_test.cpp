// The archive's file set and writer on what only POSIX systems can set
// up: links, names with a backslash or a wildcard character, a folder
// without rights, and the file-creation mask.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/faulty_directory.h"
#include "support/opened.h"
#include "ziphelper_fixture.h"

namespace {

namespace fs = std::filesystem;
using ambrel::FileTime;
using ambrel::ZipHelper;
using ambrel::testing::ExpectedMember;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ScopedEnv;
using ambrel::testing::ScopedEnvVar;
using ambrel::testing::SetOf;
using ambrel::testing::SetWriteTime;
using ambrel::testing::StoredNames;
using ambrel::testing::ZipHelperTest;
using Set = ambrel::testing::FileSet;

TEST_F(ZipHelperTest, LinksAreNotFollowed) {
  Put("outside\\secret.txt", "secret");
  const std::string kept = Put("top\\a.txt", "a");
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "top" / "outside");
  fs::create_directory_symlink(dir_.path() / "top", dir_.path() / "top" / "loop");
  fs::create_symlink(dir_.path() / "outside" / "secret.txt", dir_.path() / "top" / "file-link");
  ZipHelper zip;
  zip.AddDir((D() + "\\top").c_str(), nullptr);
  // A link to a file is in the set, as any entry that is no directory; the
  // links to directories add nothing.
  EXPECT_EQ(SetOf(zip), (Set{{kept, "a.txt"}, {D() + "\\top\\file-link", "file-link"}}));

  // The writer opens no link: what the link points to stays out.
  bool whole = true;
  ZipHelper::ArchivedFiles archived;
  ASSERT_TRUE(zip.ToZip((D() + "\\top.zip").c_str(), &whole, &archived));
  EXPECT_FALSE(whole);
  EXPECT_EQ(archived.size(), 1u);
  EXPECT_TRUE(archived.Contains(ambrel::testing::StampOfFile(kept)));
  EXPECT_TRUE(ReadersAccept(D() + "\\top.zip", {{"a.txt", kept, {}, {}}}));
}

// Names that the library's path form cannot hold, and listings that fail
// below the first directory, leave the set incomplete; the rest goes in.
TEST_F(ZipHelperTest, WhatCannotBeListedMakesTheSetIncomplete) {
  const std::string good = Put("top\\good.txt", "good");
  struct Case {
    const char* name;
    void (*stage)(const fs::path& top);
  } cases[] = {
      {"file with a backslash", [](const fs::path& top) { std::ofstream(top / "a\\b") << "x"; }},
      {"folder with a backslash",
       [](const fs::path& top) {
         fs::create_directories(top / "c\\d");
         std::ofstream(top / "c\\d" / "inner.txt") << "x";
       }},
      // Rights would not keep root out: the listing of this one fails in
      // the platform layer instead.
      {"folder that cannot be listed",
       [](const fs::path& top) {
         fs::create_directories(top / "locked");
         std::ofstream(top / "locked" / "inner.txt") << "x";
       }},
  };
  ambrel::testing::FaultyDirectoryEnv env({L"locked"}, nullptr);
  const ScopedEnv scoped(&env);
  for (const Case& c : cases) {
    const fs::path top = dir_.path() / "top";
    c.stage(top);
    ZipHelper zip;
    zip.AddDir((D() + "\\top").c_str(), nullptr);
    EXPECT_EQ(SetOf(zip), (Set{{good, "good.txt"}})) << c.name;
    bool whole = true;
    ASSERT_TRUE(zip.ToZip((D() + "\\top.zip").c_str(), &whole)) << c.name;
    EXPECT_FALSE(whole) << c.name;
    EXPECT_TRUE(ReadersAccept(D() + "\\top.zip", {{"good.txt", good, {}, {}}})) << c.name;
    for (const auto& entry : fs::directory_iterator(top)) {
      if (entry.path().filename() != "good.txt") fs::remove_all(entry.path());
    }
  }
}

// '*' and '?' in a name are the name: each file gets its own time.
TEST_F(ZipHelperTest, WildcardCharactersInNamesAreLiteral) {
  ScopedEnvVar zone("TZ", "UTC");
  struct Case {
    const char* name;
    int hour;
  } cases[] = {{"ab", 1}, {"a*", 2}, {"a?", 3}, {"aXb", 4}, {"*.*", 5}};
  for (const Case& c : cases) {
    const std::string file = Put(std::string("times\\") + c.name, c.name);
    SetWriteTime(file, 2021, 3, 15, c.hour, 0, 0);
  }
  std::vector<ExpectedMember> expected;
  for (const Case& c : cases) {
    const std::string file = D() + "\\times\\" + c.name;
    std::uint32_t value = 0;
    EXPECT_EQ(FileTime(file.c_str(), &value), 1u) << c.name;
    EXPECT_EQ(value >> 11 & 0x1F, static_cast<std::uint32_t>(c.hour)) << c.name;
    expected.push_back({c.name, file, {}, std::array{2021, 3, 15, c.hour, 0, 0}});
  }
  std::sort(expected.begin(), expected.end(),
            [](const ExpectedMember& x, const ExpectedMember& y) { return x.name < y.name; });
  ZipHelper zip;
  zip.AddDir((D() + "\\times").c_str(), nullptr);
  ASSERT_TRUE(zip.ToZip((D() + "\\times.zip").c_str()));
  EXPECT_TRUE(ReadersAccept(D() + "\\times.zip", expected));
}

// A name whose bytes are no UTF-8 names no text: it goes in as its bytes,
// without the UTF-8 flag.
TEST_F(ZipHelperTest, ANameThatIsNoUtf8GoesInAsItsBytesUnflagged) {
  const std::string name = "log-\xFF\xFE.bin";
  const std::string file = Put(name, "bytes");
  ZipHelper zip;
  zip.AddFile(file.c_str(), name.c_str());
  ASSERT_TRUE(zip.ToZip((D() + "\\odd.zip").c_str()));
  EXPECT_EQ(StoredNames(D() + "\\odd.zip"),
            (std::vector<ambrel::testing::StoredName>{{name, 0, 0}}));
}

// A file-creation mask that takes the owner's write right does not make
// the archive read-only, so the next archive still replaces it.
TEST_F(ZipHelperTest, ArchivesReplaceEachOtherWhateverTheMask) {
  const std::string source = Put("a.txt", "a");
  const mode_t saved = ::umask(0277);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  const std::string archive = D() + "\\out.zip";
  const bool first = zip.ToZip(archive.c_str());
  const bool second = zip.ToZip(archive.c_str());
  ::umask(saved);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.txt", "out.zip"}));
  EXPECT_TRUE(log_.events().empty());
}

// The archive of a fixed folder, byte for byte the one that the writer has
// always written (tests/data/fixed_folder.zip): member order around a
// folder's name (a full stop and a hyphen sort before its backslash, an
// underscore after), names beyond ASCII, empty files, sizes around the copy
// buffer, text and binary members, times before 1980. After a deliberate
// change of the archive's bytes, AMBREL_RENEW_FIXED_ARCHIVE=PATH writes the
// new archive to PATH.
TEST_F(ZipHelperTest, TheArchiveOfAFixedFolderKeepsItsBytes) {
  ScopedEnvVar zone("TZ", "UTC");
  struct File {
    const char* name;
    std::string content;
  };
  std::string text;
  for (int line = 0; text.size() < 30000; ++line) {
    text += "2021-03-15 14:30:" + std::to_string(line % 60) + " [INFO] disk: queue flushed " +
            std::to_string(line * 7919 % 1000) + "\n";
  }
  const File files[] = {
      {"Event.txt", "event text\n"},
      {"Event-1.txt", "one"},
      {"Event\\System.evtx", ambrel::testing::RandomBytes(20000)},
      {"Event\\old\\a.txt", std::string(9000, 'a')},
      {"Event_2.txt", ""},
      {"B.txt", "B"},
      {"app.log", text},
      {"empty.log", ""},
      {"blocks\\8192.log", text.substr(0, 8192)},
      {"blocks\\8193.log", text.substr(0, 8193)},
      {"caf\xC3\xA9\\na\xC3\xAFve.log", "accents"},
      {"\xE6\x97\xA5\xE5\xBF\x97.txt", "ri zhi"},
      {"old.txt", "before 1980"},
  };
  int second = 0;
  for (const File& file : files) {
    const std::string path = Put(std::string("log\\Stabilitylog\\") + file.name, file.content);
    if (std::string(file.name) == "old.txt") {
      SetWriteTime(path, 1975, 6, 1, 12, 0, 0);
    } else {
      SetWriteTime(path, 2021, 3, 15, 14, 30, second);
      second += 3;
    }
  }
  MakeDir("log\\Stabilitylog\\spare");
  const std::string fixed =
      ambrel::testing::ReadFile(AMBREL_TEST_SOURCE_DIR "/tests/data/fixed_folder.zip");
  ASSERT_FALSE(fixed.empty());
  // The same bytes whether the set is listed first or written as listed.
  for (const bool as_written : {false, true}) {
    SCOPED_TRACE(as_written ? "written as listed" : "listed first");
    ZipHelper zip;
    const std::string folder = D() + "\\log\\Stabilitylog";
    const std::string base = D() + "\\log\\";
    if (as_written) {
      zip.AddDirAsWritten(ambrel::testing::HeldFolder(folder), CharsToWide(folder.c_str()),
                          CharsToWide(base.c_str()));
    } else {
      zip.AddDir(folder.c_str(), base.c_str());
    }
    const std::string archive = D() + "\\log\\Stabilitylog.zip";
    bool whole = false;
    ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole));
    EXPECT_TRUE(whole);
    const std::string written = ambrel::testing::ReadFile(ambrel::testing::Posix(archive));
    if (const char* renew = std::getenv("AMBREL_RENEW_FIXED_ARCHIVE")) {
      std::ofstream(renew, std::ios::binary) << written;
    }
    EXPECT_TRUE(written == fixed) << "the archive (" << written.size()
                                  << " bytes) is no longer the fixed one (" << fixed.size()
                                  << " bytes)";
  }
}

}  // namespace
