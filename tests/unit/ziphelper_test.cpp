// The archive's file set (AddDir, AddFile, FileTime) and its writer
// (ToZip) on real files. Every archive written is read back by unzip,
// bsdtar and Python's zipfile. What only POSIX systems can set up (links,
// FIFOs, odd names, the umask) is in ziphelper_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ambrel/log_text.h"
#include "ambrel/stability_log.h"
#include "imported/suite.h"
#include "log.h"
#include "log_folder_names.h"
#include "platform/env.h"
#include "support/archive_bytes.h"
#include "support/faulty_directory.h"
#include "support/system.h"
#include "ziphelper_fixture.h"

namespace {

namespace fs = std::filesystem;
using ambrel::FileTime;
using ambrel::ZipHelper;
using ambrel::testing::ExpectedMember;
using ambrel::testing::FaultEnv;
using ambrel::testing::HeldFolder;
using ambrel::testing::kPosix;
using ambrel::testing::MakeFifo;
using ambrel::testing::Posix;
using ambrel::testing::RandomBytes;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ScopedEnv;
using ambrel::testing::ScopedEnvVar;
using ambrel::testing::SetOf;
using ambrel::testing::SetWriteTime;
using ambrel::testing::StoredName;
using ambrel::testing::StoredNames;
using ambrel::testing::ZipHelperTest;
using Set = ambrel::testing::FileSet;
// Year, month, day, hour, minute, second.
using Calendar = std::array<int, 6>;

constexpr char kUnreadable[] = "it cannot be opened for reading";
constexpr char kNotRegular[] = "it is not a regular file";
constexpr char kPathTooLong[] = "its path is longer than the system's file services take";

// The line that a file that stayed out of the archive gets.
std::string StayedOut(const std::string& path, const char* reason) {
  return std::string("stayed out of the archive (") + reason + "): " + path + "(ZipHelper::ToZip)";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(Posix(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The local calendar time of a UTC time, as the platform converts it.
Calendar LocalCalendar(std::time_t utc) {
  constexpr std::int64_t kTicks = 10000000;          // 100 ns ticks a second
  constexpr std::int64_t kFrom1601 = 11644473600LL;  // seconds from 1601 to 1970
  platform::FileTime local = 0;
  EXPECT_TRUE(platform::DefaultEnv().ToLocalFileTime(
      static_cast<platform::FileTime>((utc + kFrom1601) * kTicks), &local));
  const std::chrono::sys_seconds time{
      std::chrono::seconds(static_cast<std::int64_t>(local / kTicks) - kFrom1601)};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{time - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count())};
}

// The MS-DOS date and time words of a calendar time, date in the high half.
std::uint32_t DosWords(const Calendar& t) {
  return static_cast<std::uint32_t>((t[0] - 1980) << 25 | t[1] << 21 | t[2] << 16 | t[3] << 11 |
                                    t[4] << 5 | t[5] / 2);
}

TEST_F(ZipHelperTest, WorkedExampleGivesTheSetInByteOrder) {
  const std::string folder = MakeWorkedExample();
  const std::string s = folder + "\\";
  ZipHelper zip;
  zip.AddDir(folder.c_str(), (D() + "\\log\\").c_str());
  EXPECT_EQ(SetOf(zip), (Set{
                            {s + "B.txt", "Stabilitylog\\B.txt"},
                            {s + "Event.txt", "Stabilitylog\\Event.txt"},
                            {s + "Event\\System.evtx", "Stabilitylog\\Event\\System.evtx"},
                            {s + "Event\\old\\a.txt", "Stabilitylog\\Event\\old\\a.txt"},
                            {s + "app.log", "Stabilitylog\\app.log"},
                        }));

  ZipHelper relative;
  relative.AddDir(folder.c_str(), nullptr);
  EXPECT_EQ(SetOf(relative), (Set{
                                 {s + "B.txt", "B.txt"},
                                 {s + "Event.txt", "Event.txt"},
                                 {s + "Event\\System.evtx", "Event\\System.evtx"},
                                 {s + "Event\\old\\a.txt", "Event\\old\\a.txt"},
                                 {s + "app.log", "app.log"},
                             }));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, WorkedExampleArchiveReadsBackInSetOrder) {
  const std::string folder = MakeWorkedExample();
  ZipHelper zip;
  zip.AddDir(folder.c_str(), (D() + "\\log\\").c_str());
  const std::string archive = D() + "\\log\\Stabilitylog.zip";
  bool whole = false;
  ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_TRUE(whole);
  EXPECT_TRUE(log_.events().empty());

  std::vector<ExpectedMember> members;
  for (const auto& [source, member] : zip.files()) members.push_back({member.name, source, {}, {}});
  EXPECT_TRUE(ReadersAccept(archive, members));
  // Nothing is left beside the archive.
  EXPECT_EQ(Listing("log"), (std::vector<std::string>{"Stabilitylog", "Stabilitylog.zip"}));
}

// `utf8` in the system's narrow encoding (the ANSI code page on Windows);
// nothing when that cannot hold it.
std::optional<std::string> Narrow(const std::string& utf8) {
#if defined(_WIN32)
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  BOOL lost = FALSE;
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                          0, nullptr, &lost);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), units, narrow.data(), bytes,
                        nullptr, &lost);
  if (lost) return std::nullopt;
  return narrow;
#else
  return utf8;
#endif
}

TEST_F(ZipHelperTest, NamesBeyondAsciiAreStoredAsFlaggedUtf8) {
  constexpr unsigned long kUtf8Flag = 0x800;
  constexpr unsigned long kMadeByDos = 0;
  constexpr unsigned long kMadeByNtfs = 0x0A3F;
  // ASCII names as they are, unflagged; the others flagged UTF-8, whatever
  // the narrow encoding that names the file. In UTF-8.
  const char* const names[] = {
      "plain-ascii.txt",
      "\xC3\xA9-accent.txt",            // é
      "\xE6\x97\xA5\xE5\xBF\x97.txt",   // 日志
      "\xF0\x9F\x98\x80-emoji.txt",     // U+1F600
      "caf\xC3\xA9\\na\xC3\xAFve.log",  // in a folder
  };
  ZipHelper zip;
  std::vector<std::pair<std::string, StoredName>> expected;  // source, stored
  for (const char* const utf8 : names) {
    const std::optional<std::string> narrow = Narrow(utf8);
    if (!narrow) continue;  // not a name of this system's narrow paths
    const std::string source = D() + "\\" + *narrow;
    const fs::path file =
        dir_.path() /
        fs::path(std::u8string(reinterpret_cast<const char8_t*>(Posix(utf8).c_str())));
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << utf8;
    zip.AddFile(source.c_str(), narrow->c_str());
    const std::string_view name(utf8);
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    expected.push_back({source, {utf8, ascii ? 0 : kUtf8Flag, ascii ? kMadeByDos : kMadeByNtfs}});
  }
  ASSERT_GE(expected.size(), 3u);  // ASCII, é and a folder hold in every code page tried
  const std::string archive = D() + "\\names.zip";
  ASSERT_TRUE(zip.ToZip(archive.c_str()));

  // In the set's order: the sources' byte order.
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StoredName> stored;
  std::vector<ExpectedMember> members;
  for (const auto& [source, name] : expected) {
    stored.push_back(name);
    members.push_back({name.name, {}, std::string(name.name).size(), {}});
  }
  EXPECT_EQ(StoredNames(archive), stored);
  EXPECT_TRUE(ReadersAccept(archive, members));
}

TEST_F(ZipHelperTest, DirectoryAndBaseSpellings) {
  Put("top\\a.txt", "a");
  Put("top\\.hidden", "h");
  Put("top\\sub\\b.txt", "b");
  const std::string d = D();
  struct Case {
    std::string directory;
    std::optional<std::string> base;
    Set set;
  } cases[] = {
      {d + "\\top",
       d + "\\",
       {{d + "\\top\\.hidden", "top\\.hidden"},
        {d + "\\top\\a.txt", "top\\a.txt"},
        {d + "\\top\\sub\\b.txt", "top\\sub\\b.txt"}}},
      // A trailing backslash changes nothing.
      {d + "\\top\\",
       d + "\\",
       {{d + "\\top\\.hidden", "top\\.hidden"},
        {d + "\\top\\a.txt", "top\\a.txt"},
        {d + "\\top\\sub\\b.txt", "top\\sub\\b.txt"}}},
      // A trailing slash stays as the separator after the top directory.
      {d + "\\top/",
       d + "\\",
       {{d + "\\top/.hidden", "top/.hidden"},
        {d + "\\top/a.txt", "top/a.txt"},
        {d + "\\top/sub\\b.txt", "top/sub\\b.txt"}}},
      // A base without its separator leaves one at the front of each name.
      {d + "\\top",
       d,
       {{d + "\\top\\.hidden", "\\top\\.hidden"},
        {d + "\\top\\a.txt", "\\top\\a.txt"},
        {d + "\\top\\sub\\b.txt", "\\top\\sub\\b.txt"}}},
      // No base: names relative to the directory.
      {d + "\\top",
       std::nullopt,
       {{d + "\\top\\.hidden", ".hidden"},
        {d + "\\top\\a.txt", "a.txt"},
        {d + "\\top\\sub\\b.txt", "sub\\b.txt"}}},
      // A base longer than a path leaves that file without a name.
      {d + "\\top",
       d + "\\top\\abcdefgh",
       {{d + "\\top\\.hidden", ""}, {d + "\\top\\a.txt", ""}, {d + "\\top\\sub\\b.txt", "t"}}},
  };
  for (const Case& c : cases) {
    ZipHelper zip;
    zip.AddDir(c.directory.c_str(), c.base ? c.base->c_str() : nullptr);
    EXPECT_EQ(SetOf(zip), c.set) << c.directory << " base " << c.base.value_or("(null)");
  }
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, AddingAgainKeepsEachFileOnceWithTheLastName) {
  const std::string file = Put("top\\a.txt", "a");
  ZipHelper zip;
  zip.AddDir((D() + "\\top").c_str(), D().c_str())
      .AddDir((D() + "\\top").c_str(), nullptr)
      .AddFile((D() + "\\other").c_str(), "x");
  EXPECT_EQ(SetOf(zip), (Set{{D() + "\\other", "x"}, {file, "a.txt"}}));
  zip.AddFile((D() + "\\other").c_str(), "y").AddFile(nullptr, "z").AddFile("w", nullptr);
  EXPECT_EQ(SetOf(zip), (Set{{D() + "\\other", "y"}, {file, "a.txt"}}));
}

TEST_F(ZipHelperTest, NothingToAdd) {
  const std::string file = Put("file.txt", "f");
  MakeDir("empty\\deeper\\deepest");
  const std::string missing = D() + "\\missing";
  const std::string empty = D() + "\\empty";
  for (const char* directory :
       {missing.c_str(), file.c_str(), empty.c_str(), static_cast<const char*>(nullptr)}) {
    ZipHelper zip;
    zip.AddDir(directory, nullptr);
    EXPECT_TRUE(zip.files().empty()) << (directory ? directory : "(null)");
  }
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, EmptyDirectoryPathRaisesOutOfRangeAndAddsNothing) {
  ZipHelper zip;
  zip.AddFile("kept", "kept");
  EXPECT_THROW(zip.AddDir("", nullptr), std::out_of_range);
  EXPECT_EQ(SetOf(zip), (Set{{"kept", "kept"}}));
}

// Sources of 0, 8192 and 8193 bytes: what each read of the copy gives.
TEST_F(ZipHelperTest, SourcesAroundTheBufferSize) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> reads;
  } cases[] = {{0, {0}}, {8192, {8192, 0}}, {8193, {8192, 1, 0}}, {20000, {8192, 8192, 3616, 0}}};
  for (const Case& c : cases) {
    const std::string name = "src" + std::to_string(c.size);
    const std::string source = Put(name, RandomBytes(c.size));
    FaultEnv env;
    ScopedEnv scoped(&env);
    ZipHelper zip;
    zip.AddFile(source.c_str(), name.c_str());
    const std::string archive = D() + "\\" + name + ".zip";
    bool whole = false;
    ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole)) << c.size;
    EXPECT_TRUE(whole);
    EXPECT_EQ(env.reads, c.reads) << c.size;
    EXPECT_TRUE(ReadersAccept(archive, {{name, source, c.size, {}}}));
  }
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, EmptyMemberNameIsTheFilesOwnName) {
  const std::string backslashed = Put("data\\x\\y.log", "x/y");
  const std::string slashed = Put("data\\y.log", "y");
  const std::string with_slash = D() + "\\data\\x/y.log";  // backslash found first
  const std::string only_slashes = Posix(slashed);         // no backslash: after the last slash
  ZipHelper zip;
  zip.AddFile(with_slash.c_str(), "").AddFile(only_slashes.c_str(), "");
  const std::string archive = D() + "\\names.zip";
  ASSERT_TRUE(zip.ToZip(archive.c_str()));
  // "/" sorts before "\".
  EXPECT_TRUE(
      ReadersAccept(archive, {{"y.log", slashed, {}, {}}, {"x/y.log", backslashed, {}, {}}}));
}

TEST_F(ZipHelperTest, DuplicateMemberNamesAreBothWritten) {
  const std::string first = Put("one.txt", "first");
  const std::string second = Put("two.txt", "second");
  ZipHelper zip;
  zip.AddFile(first.c_str(), "same.txt").AddFile(second.c_str(), "same.txt");
  const std::string archive = D() + "\\dup.zip";
  ASSERT_TRUE(zip.ToZip(archive.c_str()));
  EXPECT_TRUE(ReadersAccept(archive, {{"same.txt", first, {}, {}}, {"same.txt", second, {}, {}}}));
}

// Each ToZip puts a fresh archive in place, replacing the archive there; a
// file there that is no archive is kept as it was, never deleted.
TEST_F(ZipHelperTest, EachToZipReplacesTheFileWithAFreshArchive) {
  const std::string source = Put("dir\\a.txt", "a");
  const std::string archive = Put("out.zip", "not an archive, left by someone");
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  for (int round = 0; round < 2; ++round) {
    bool whole = false;
    ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole)) << round;
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}})) << round;
    // The first round kept the file that was no archive; the second
    // replaced the first's archive.
    EXPECT_EQ(zip.kept().size(), round == 0 ? 1u : 0u) << round;
  }
  EXPECT_EQ(SetOf(zip), (Set{{source, "a.txt"}}));
  const std::vector<std::string> names = Listing("");
  ASSERT_EQ(names.size(), 3u);
  const std::string& kept = names[0];
  EXPECT_TRUE(kept.starts_with(ambrel::kKeptArchivePrefix) && kept.ends_with(".bin")) << kept;
  EXPECT_EQ(ReadAll(D() + "\\" + kept), "not an archive, left by someone");
  EXPECT_EQ(names[1], "dir");
  EXPECT_EQ(names[2], "out.zip");
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{"a file that is no archive (no zip whose directory lists "
                                     "members) was at the archive's name; kept as it was, as " +
                                     D() + "\\" + kept + "(ArchiveTemporary::Commit)"});
}

TEST_F(ZipHelperTest, EmptySetWritesNoFile) {
  ZipHelper zip;
  bool whole = true;
  EXPECT_FALSE(zip.ToZip((D() + "\\empty.zip").c_str(), &whole));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(Listing("").empty());
  EXPECT_TRUE(log_.events().empty());
}

// A tree of folders alone holds no logs, on either route: nothing asks for
// an archive, and none is begun.
TEST_F(ZipHelperTest, FoldersWithoutFilesHoldNoLogs) {
  MakeDir("top\\a\\b\\c");
  MakeDir("top\\d");
  for (const bool as_written : {false, true}) {
    SCOPED_TRACE(as_written ? "written as listed" : "listed first");
    ZipHelper zip;
    if (as_written) {
      zip.AddDirAsWritten(HeldFolder(D() + "\\top"), CharsToWide((D() + "\\top").c_str()),
                          CharsToWide((D() + "\\").c_str()));
    } else {
      zip.AddDir((D() + "\\top").c_str(), (D() + "\\").c_str());
    }
    EXPECT_FALSE(zip.HasFiles());
    bool whole = true;
    EXPECT_FALSE(zip.ToZip((D() + "\\top.zip").c_str(), &whole));
    EXPECT_FALSE(whole);
    EXPECT_EQ(Listing(""), (std::vector<std::string>{"top"}));
    EXPECT_TRUE(log_.events().empty());
  }
}

// Written as listed, a folder that HasFiles listed and that is gone or
// replaced when the writer goes on is not read: its files stay out, logged,
// the archive is not whole, and the rest goes in.
TEST_F(ZipHelperTest, AFolderChangedAfterTheFirstFileWasFoundStaysOut) {
  // A folder gone is nothing left to read: its files are counted gone, and
  // none stayed out; one replaced keeps its files out, said so.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    bool gone;
  } cases[] = {
      {"gone", [](const std::filesystem::path& a) { std::filesystem::remove_all(a); }, true},
      {"replaced",
       [](const std::filesystem::path& a) {
         std::filesystem::rename(a, a.parent_path() / "a-old");
         std::filesystem::create_directories(a / "b");
         std::ofstream(a / "b" / "x.txt") << "planted";
         std::ofstream(a / "y.txt") << "planted";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(dir_.path() / "top", ignored);
    std::filesystem::remove(dir_.path() / "top.zip", ignored);
    Put("top\\a\\b\\x.txt", "x");
    Put("top\\a\\y.txt", "y");
    const std::string z = Put("top\\z.txt", "z");
    log_.clear();
    ZipHelper zip;
    zip.AddDirAsWritten(HeldFolder(D() + "\\top"), CharsToWide((D() + "\\top").c_str()),
                        CharsToWide((D() + "\\top\\").c_str()));
    ASSERT_TRUE(zip.HasFiles());  // a/b/x.txt, the first in order
    c.change(dir_.path() / "top" / "a");
    bool whole = true;
    ZipHelper::ArchivedFiles archived;
    ASSERT_TRUE(zip.ToZip((D() + "\\top.zip").c_str(), &whole, &archived));
    EXPECT_FALSE(whole);
    EXPECT_EQ(archived.size(), 1u);
    EXPECT_TRUE(ReadersAccept(D() + "\\top.zip", {{"z.txt", z, {}, {}}}));
    const std::string why = "stayed out of the archive (its folder changed after it was listed): ";
    if (c.gone) {
      EXPECT_EQ(log_.messages(), std::vector<std::string>{});
      EXPECT_EQ(zip.gone(), 2u);
    } else {
      EXPECT_EQ(log_.messages(),
                (std::vector<std::string>{why + D() + "\\top\\a\\b\\x.txt(ZipHelper::ToZip)",
                                          why + D() + "\\top\\a\\y.txt(ZipHelper::ToZip)"}));
      EXPECT_EQ(zip.gone(), 0u);
    }
  }
}

// Sources that cannot be opened are left out, each with a line that says
// why, and the archive is then not whole.
TEST_F(ZipHelperTest, UnopenableSourcesAreSkipped) {
  const std::string good = Put("logs\\good.txt", "good");
  if (kPosix) {  // in the listing: a FIFO and a dangling link
    ASSERT_TRUE(MakeFifo(dir_.path() / "logs" / "fifo"));
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "logs" / "dangling");
  }
  MakeDir("a-directory");
  ZipHelper zip;
  zip.AddDir((D() + "\\logs").c_str(), nullptr)
      .AddFile((D() + "\\missing.txt").c_str(), "missing.txt")
      .AddFile((D() + "\\a-directory").c_str(), "a-directory")
      .AddFile((D() + "\\" + std::string(5000, 'p')).c_str(), "too-long");
  ASSERT_EQ(zip.files().size(), kPosix ? 6u : 4u);
  const std::string archive = D() + "\\skip.zip";
  bool whole = true;
  ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(ReadersAccept(archive, {{"good.txt", good, {}, {}}}));
  std::vector<std::string> lines = {StayedOut(D() + "\\a-directory", kUnreadable)};
  if (kPosix) {
    lines.push_back(StayedOut(D() + "\\logs\\dangling", kNotRegular));
    lines.push_back(StayedOut(D() + "\\logs\\fifo", kNotRegular));
  }
  lines.push_back(StayedOut(D() + "\\missing.txt", kUnreadable));
  lines.push_back(StayedOut(D() + "\\" + std::string(5000, 'p'), kPathTooLong));
  EXPECT_EQ(log_.messages(), lines);
}

TEST_F(ZipHelperTest, ArchiveThatCannotBeCreated) {
  const std::string source = Put("a.txt", "a");
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  const std::string archive = D() + "\\no-such-folder\\out.zip";
  bool whole = true;
  EXPECT_FALSE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_FALSE(whole);
  // The line of the failure, then its reason: the system's, on the
  // folder that was to hold the archive.
  const std::vector<std::string> lines = log_.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error occurred opening " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)");
  EXPECT_TRUE(lines[1].starts_with(std::string(ambrel::kArchiveReasonLogStart) + "not found ("))
      << lines[1];
  EXPECT_NE(lines[1].find(" opening " + D() + "\\no-such-folder"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(ambrel::kArchiveReasonLogEnding)) << lines[1];
  EXPECT_EQ(log_.events()[0].file, ambrel::log::kZipHelperSource);
}

// A read-only earlier archive is never deleted: the new archive takes its
// place, and it stays under a kept name.
TEST_F(ZipHelperTest, ReadOnlyEarlierArchiveStays) {
  const std::string source = Put("a.txt", "a");
  const std::string earlier = ambrel::testing::ArchiveBytes("earlier.txt", "earlier");
  const std::string archive = Put("out.zip", earlier);
  fs::permissions(Posix(archive), fs::perms::owner_read);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  EXPECT_TRUE(zip.ToZip(archive.c_str()));
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
  const std::vector<std::string> lines = log_.messages();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(zip.kept().size(), 1u);
  const std::string kept = fs::path(zip.kept()[0]).string();
  EXPECT_TRUE(kept.starts_with(ambrel::kKeptArchivePrefix)) << kept;
  // Kept because it could not be deleted, and said so: it was the archive
  // this writer saw, and may replace.
  EXPECT_EQ(lines[0], "the earlier archive could not be deleted (it is read-only); kept as " + D() +
                          "\\" + kept + "(ArchiveTemporary::Commit)");
  EXPECT_EQ(ReadAll(D() + "\\" + kept), earlier);
  std::vector<std::string> expected = {"a.txt", kept, "out.zip"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(""), expected);
}

// Only a regular file at the archive's name is kept as an archive: a folder
// there makes the archive one that cannot be created, and a FIFO or a link
// holds no logs and goes as itself, neither kept nor called an archive.
TEST_F(ZipHelperTest, WhatIsAtTheArchivesNameIsTakenForWhatItIs) {
  const std::string source = Put("a.txt", "a");
  Put("outside/target", "untouched");
  const std::string archive = D() + "\\out.zip";
  const fs::path at = Posix(archive);
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false where the system cannot make it
    bool written;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         fs::create_directories(at / "inside");
         return true;
       },
       false,
       {"error occurred opening " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)",
        std::string(ambrel::kArchiveReasonLogStart) + "already exists (a folder) creating " +
            archive + "(ZipHelper::ToZip)"}},
      {"a FIFO",
       [&] { return MakeFifo(at); },
       true,
       {"a link or device at the archive's name holds no logs; removed: " + archive +
        "(ArchiveTemporary::Commit)"}},
      {"a link to a file",
       [&] {
         if (!kPosix) return false;
         fs::create_symlink(dir_.path() / "outside" / "target", at);
         return true;
       },
       true,
       {"a link or device at the archive's name holds no logs; removed: " + archive +
        "(ArchiveTemporary::Commit)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(at, ignored);
    if (!c.plant()) continue;
    log_.clear();
    ZipHelper zip;
    zip.AddFile(source.c_str(), "a.txt");
    EXPECT_EQ(zip.ToZip(archive.c_str()), c.written);
    EXPECT_EQ(log_.messages(), c.lines);
    EXPECT_TRUE(zip.kept().empty());
    EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.txt", "out.zip", "outside"}));
    if (c.written) {
      EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
    } else {
      EXPECT_TRUE(fs::is_directory(at / "inside"));
    }
    EXPECT_EQ(ReadAll(D() + "\\outside\\target"), "untouched");
  }
}

TEST_F(ZipHelperTest, FileTimeGivesLocalDosWords) {
  // Three hours east of UTC, no daylight saving. Windows keeps the system's
  // zone whatever TZ says here, so the local time is the platform's (Wine
  // takes the zone that TZ named as the program started; the Windows test
  // run names this one).
  ScopedEnvVar zone("TZ", "UTC-3");
  const std::string file = Put("stamped.txt", "t");
  SetWriteTime(file, 2021, 3, 15, 11, 30, 42);
  const Calendar local = LocalCalendar(ambrel::testing::UtcSeconds(2021, 3, 15, 11, 30, 42));
  std::uint32_t value = 0;
  EXPECT_EQ(FileTime(file.c_str(), &value), 1u);
  EXPECT_EQ(value, DosWords(local));
  if (kPosix) {  // 14:30:42 local
    EXPECT_EQ(local, (Calendar{2021, 3, 15, 14, 30, 42}));
    EXPECT_EQ(value, 0x526F73D5u);
  }

  // Before 1980 the DOS form has no value: zero, and the zip library's
  // fallback date in the archive.
  const std::string old = Put("old.txt", "o");
  SetWriteTime(old, 1975, 6, 1, 12, 0, 0);
  value = 0xDEADBEEF;
  EXPECT_EQ(FileTime(old.c_str(), &value), 1u);
  EXPECT_EQ(value, 0u);

  ZipHelper zip;
  zip.AddFile(file.c_str(), "stamped.txt").AddFile(old.c_str(), "old.txt");
  const std::string archive = D() + "\\times.zip";
  ASSERT_TRUE(zip.ToZip(archive.c_str()));
  EXPECT_TRUE(ReadersAccept(archive, {{"old.txt", old, {}, std::array{1980, 1, 0, 0, 0, 0}},
                                      {"stamped.txt", file, {}, local}}));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, FileTimeWithoutAFileLeavesTheOutput) {
  const std::string file = Put("f.txt", "f");
  std::uint32_t value = 0x12345678;
  EXPECT_EQ(FileTime(nullptr, &value), 0u);
  EXPECT_EQ(FileTime(file.c_str(), nullptr), 0u);
  EXPECT_EQ(FileTime((D() + "\\missing.txt").c_str(), &value), 0u);
  // A pattern that f.txt matches is no file's name.
  EXPECT_EQ(FileTime((D() + "\\f.tx?").c_str(), &value), 0u);
  EXPECT_EQ(FileTime((D() + "\\*.*").c_str(), &value), 0u);
  EXPECT_EQ(value, 0x12345678u);
}

// When not one file of the set can go in, no archive replaces the earlier
// one, and nothing is left beside it.
TEST_F(ZipHelperTest, AnArchiveThatNothingWentIntoReplacesNothing) {
  const std::string archive = Put("log\\Stabilitylog.zip", "earlier");
  MakeDir("log\\Stabilitylog");
  const fs::path folder = dir_.path() / "log" / "Stabilitylog";
  if (kPosix) {  // a folder of what holds no data to open
    fs::create_symlink(dir_.path() / "nowhere", folder / "dangling");
    ASSERT_TRUE(MakeFifo(folder / "fifo"));
    fs::create_symlink("/etc/hostname", folder / "file-link");
  }
  ZipHelper zip;
  zip.AddDir((D() + "\\log\\Stabilitylog").c_str(), (D() + "\\log\\").c_str());
  ASSERT_EQ(zip.files().size(), kPosix ? 3u : 0u);
  zip.AddFile((D() + "\\log\\missing.txt").c_str(), "missing.txt")
      .AddFile((D() + "\\log\\Stabilitylog").c_str(), "a-folder");
  bool whole = true;
  ZipHelper::ArchivedFiles archived;
  archived.Insert({});  // stale
  EXPECT_FALSE(zip.ToZip(archive.c_str(), &whole, &archived));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(archived.empty());
  EXPECT_EQ(ReadAll(archive), "earlier");
  EXPECT_EQ(Listing("log"), (std::vector<std::string>{"Stabilitylog", "Stabilitylog.zip"}));
  const std::string s = D() + "\\log\\Stabilitylog";
  std::vector<std::string> lines = {StayedOut(s, kUnreadable)};
  if (kPosix) {
    for (const char* name : {"\\dangling", "\\fifo", "\\file-link"}) {
      lines.push_back(StayedOut(s + name, kNotRegular));
    }
  }
  lines.push_back(StayedOut(D() + "\\log\\missing.txt", kUnreadable));
  EXPECT_EQ(log_.messages(), lines);
}

// The temporary is never opened by a name that someone else chose: taken
// names are passed over, and what interrupted runs left is removed first.
TEST_F(ZipHelperTest, TheTemporaryTakesAFreshNameAndLeftoversGo) {
  const std::string source = Put("log\\a.txt", "a");
  const fs::path log = dir_.path() / "log";
  dir_.Write("outside/target", "untouched");
  // Planted where a fixed temporary name would have been, and leftovers.
  if (kPosix) {
    fs::create_symlink(dir_.path() / "outside" / "target", log / "out.zip.tmp");
    ASSERT_TRUE(MakeFifo(log / "out.zip.1.tmp"));
  }
  dir_.Write("log/out.zip.0123456789abcdef.tmp", "left by an interrupted run");
  dir_.Write("log/out.zip.keep", "not a temporary");
  dir_.Write("log/other.zip.1.tmp", "another archive's");
  fs::create_directories(log / "out.zip.dir.tmp");

  // The first names tried are taken.
  int refusals = 3;
  std::vector<std::string> tried;
  ambrel::testing::FaultyDirectoryEnv env(ambrel::testing::DirectoryFaults{
      {},
      {},
      [&](const char* operation, const std::wstring&, const std::wstring& name) {
        if (std::string(operation) != "creating") return platform::Status();
        tried.push_back(D() + "\\log\\" + fs::path(name).string());
        if (refusals <= 0) return platform::Status();
        --refusals;
        return platform::Status(platform::Status::Kind::kExists, "EEXIST", "creating",
                                fs::path(name).string());
      },
      {},
      {}});
  const ScopedEnv scoped(&env);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  const std::string archive = D() + "\\log\\out.zip";
  ASSERT_TRUE(zip.ToZip(archive.c_str()));
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
  ASSERT_EQ(tried.size(), 4u);
  for (const std::string& name : tried) {
    EXPECT_TRUE(name.starts_with(archive + ".") && name.ends_with(".tmp")) << name;
    EXPECT_EQ(std::count(tried.begin(), tried.end(), name), 1) << name;
  }
  EXPECT_EQ(Listing("log"), (std::vector<std::string>{"a.txt", "other.zip.1.tmp", "out.zip",
                                                      "out.zip.dir.tmp", "out.zip.keep"}));
  EXPECT_EQ(ReadAll(D() + "\\outside\\target"), "untouched");

  // With no free name at all, the archive cannot be created.
  refusals = 1000;
  EXPECT_FALSE(zip.ToZip(archive.c_str()));
  const std::vector<std::string> lines = log_.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error occurred opening " + archive + "(ZipHelper::ToZip)(ZipHelper::ToZip)");
  EXPECT_TRUE(lines[1].starts_with(std::string(ambrel::kArchiveReasonLogStart) +
                                   "already exists (EEXIST) creating out.zip."))
      << lines[1];
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
}

// A source that grows while it is read goes in at the size it had when it
// was opened: the member is consistent, and the set of what went in whole
// holds the file as it was then.
TEST_F(ZipHelperTest, AGrowingSourceGoesInAtItsSizeAtTheOpen) {
  const std::string original = RandomBytes(20000);
  const std::string source = Put("growing.log", original);
  // It grows once it is open.
  ambrel::testing::DirectoryFaults faults;
  faults.after_read = [&](const std::wstring&) {
    std::ofstream(Posix(source), std::ios::binary | std::ios::app) << std::string(50000, 'g');
  };
  ambrel::testing::FaultyDirectoryEnv env(std::move(faults));
  const ScopedEnv scoped(&env);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "growing.log");
  const std::string archive = D() + "\\growing.zip";
  ZipHelper::ArchivedFiles archived;
  ASSERT_TRUE(zip.ToZip(archive.c_str(), nullptr, &archived));
  const std::string expected = Put("expected.log", original);
  EXPECT_TRUE(ReadersAccept(archive, {{"growing.log", expected, {}, {}}}));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived.begin()->size, original.size());
  EXPECT_TRUE(log_.events().empty());
}

// A file whose name the narrow form cannot spell (on Windows, characters
// that the ANSI code page lacks), or that lies in such a folder, is read
// through the name that its directory gives, and goes in whole.
TEST_F(ZipHelperTest, NamesTheNarrowFormCannotSpellAreReadWhole) {
  const fs::path top = dir_.path() / "top";
  const std::wstring folder = L"\u65e5\u5fd7";  // 日志, as the system's wide text
  fs::create_directories(top / u8"\u65e5\u5fd7");
  std::ofstream(top / u8"\u65e5\u5fd7" / u8"\u0416.log", std::ios::binary) << "inner";
  std::ofstream(top / u8"\u4e2d.txt", std::ios::binary) << "outer";
  std::ofstream(top / "plain.txt", std::ios::binary) << "plain";
  const bool lossy = CharsToWide(platform::CurrentEnv().NarrowName(folder).c_str()) != folder;
  ZipHelper zip;
  zip.AddDir((D() + "\\top").c_str(), nullptr);
  ASSERT_EQ(zip.files().size(), 3u);
  for (const auto& [source, member] : zip.files()) {
    EXPECT_EQ(!member.exact_name.empty(), lossy && !source.ends_with("plain.txt")) << source;
  }
  bool whole = false;
  ZipHelper::ArchivedFiles archived;
  ASSERT_TRUE(zip.ToZip((D() + "\\names.zip").c_str(), &whole, &archived));
  EXPECT_TRUE(whole);
  EXPECT_EQ(archived.size(), 3u);
  EXPECT_TRUE(log_.events().empty());
  // And each is named in full, in flagged UTF-8, as the system spells it.
  std::vector<StoredName> stored = StoredNames(D() + "\\names.zip");
  std::sort(stored.begin(), stored.end(),
            [](const StoredName& a, const StoredName& b) { return a.name < b.name; });
  EXPECT_EQ(stored, (std::vector<StoredName>{
                        {"plain.txt", 0, 0},
                        {"\xE4\xB8\xAD.txt", 0x800, 0x0A3F},                        // 中
                        {"\xE6\x97\xA5\xE5\xBF\x97\\\xD0\x96.log", 0x800, 0x0A3F},  // 日志\Ж
                    }));
}

// Past the first twenty, the files that stay out are only counted, in one
// line at the end.
TEST_F(ZipHelperTest, FilesThatStayOutAreLoggedUpToTwentyThenCounted) {
  const std::string good = Put("good.txt", "good");
  ZipHelper zip;
  zip.AddFile(good.c_str(), "good.txt");
  std::vector<std::string> lines;
  for (int i = 0; i < 25; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "gone%02d.txt", i);
    const std::string missing = D() + "\\" + name;
    zip.AddFile(missing.c_str(), name);
    if (i < 20) lines.push_back(StayedOut(missing, kUnreadable));
  }
  lines.push_back("5 more files stayed out of the archive(ZipHelper::ToZip)");
  ASSERT_TRUE(zip.ToZip((D() + "\\out.zip").c_str()));
  EXPECT_EQ(log_.messages(), lines);
}

// A listing that ends on an error part-way leaves the set incomplete, and
// the log says which folder and why.
TEST_F(ZipHelperTest, AListingThatEndsOnAnErrorSaysWhy) {
  Put("top\\cut.txt", "cut");
  Put("top\\sub\\inner.txt", "inner");
  const platform::Status ended = platform::ErrnoStatus(EIO, "listing", "top");
  ambrel::testing::DirectoryFaults faults;
  faults.listing_ends = [&](const std::wstring& name) {
    return name == L"cut.txt" ? ended : platform::Status();
  };
  ambrel::testing::FaultyDirectoryEnv env(std::move(faults));
  const ScopedEnv scoped(&env);
  ZipHelper zip;
  zip.AddDir((D() + "\\top").c_str(), nullptr);
  for (const auto& [path, member] : zip.files()) {
    EXPECT_EQ(path.find("cut.txt"), std::string::npos) << path;
  }
  const std::vector<std::string> lines = log_.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "what a folder's listing did not give stayed out of the archive (" +
                          ended.ToString() + "): " + D() + "\\top\\(ZipHelper::AddDir)");
  bool whole = true;
  zip.ToZip((D() + "\\top.zip").c_str(), &whole);
  EXPECT_FALSE(whole);
}

}  // namespace
