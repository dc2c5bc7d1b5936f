// The archive's file set (AddDir, AddFile, FileTime) and its writer
// (ToZip) on real files. Every archive written is read back by unzip,
// bsdtar and Python's zipfile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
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
using ambrel::testing::ScopedEnvVar;
using ambrel::testing::TempDir;
using Set = std::vector<std::pair<std::string, std::string>>;

Set SetOf(const ZipHelper& zip) { return Set(zip.files().begin(), zip.files().end()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(Posix(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Sets a file's last-write time to a UTC calendar time.
void SetWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                  int second) {
  const std::time_t when = ambrel::testing::UtcSeconds(year, month, day, hour, minute, second);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Posix(path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ZipHelperTest : public ::testing::Test {
 protected:
  // The test's directory in the library's path form; deeper levels are
  // joined with backslashes, as the collection flow does.
  std::string D() const { return dir_.str(); }
  std::string Put(const std::string& relative, const std::string& content) const {
    dir_.Write(Posix(relative), content);
    return D() + "\\" + relative;
  }
  void MakeDir(const std::string& relative) const {
    fs::create_directories(dir_.path() / Posix(relative));
  }
  // The names of what a directory holds.
  std::vector<std::string> Listing(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / Posix(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folder of the worked example: three files, a folder Event with a
  // file and a folder old with a file, and an empty folder spare.
  std::string MakeWorkedExample() const {
    Put("log\\Stabilitylog\\app.log", "app log\n");
    Put("log\\Stabilitylog\\B.txt", "B");
    Put("log\\Stabilitylog\\Event.txt", "event text");
    Put("log\\Stabilitylog\\Event\\System.evtx", RandomBytes(30000));
    Put("log\\Stabilitylog\\Event\\old\\a.txt", std::string(9000, 'a'));
    MakeDir("log\\Stabilitylog\\spare");
    return D() + "\\log\\Stabilitylog";
  }

  TempDir dir_;
  LogCapture log_;
};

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
  for (const auto& [source, member] : zip.files()) members.push_back({member, source, {}, {}});
  EXPECT_TRUE(ReadersAccept(archive, members));
  // Nothing is left beside the archive.
  EXPECT_EQ(Listing("log"), (std::vector<std::string>{"Stabilitylog", "Stabilitylog.zip"}));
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
  EXPECT_EQ(archived.count(kept), 1u);
  EXPECT_TRUE(ReadersAccept(D() + "\\top.zip", {{"a.txt", kept, {}, {}}}));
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
  }
  EXPECT_EQ(SetOf(zip), (Set{{source, "a.txt"}}));
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"dir", "out.zip"}));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, EmptySetWritesNoFile) {
  ZipHelper zip;
  bool whole = true;
  EXPECT_FALSE(zip.ToZip((D() + "\\empty.zip").c_str(), &whole));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(Listing("").empty());
  EXPECT_TRUE(log_.events().empty());
}

// Sources that cannot be opened are left out without a word, and the
// archive is then not whole.
TEST_F(ZipHelperTest, UnopenableSourcesAreSkipped) {
  const std::string good = Put("logs\\good.txt", "good");
  ASSERT_EQ(::mkfifo((dir_.path() / "logs" / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "logs" / "dangling");
  MakeDir("a-directory");
  ZipHelper zip;
  zip.AddDir((D() + "\\logs").c_str(), nullptr)
      .AddFile((D() + "\\missing.txt").c_str(), "missing.txt")
      .AddFile((D() + "\\a-directory").c_str(), "a-directory")
      .AddFile((D() + "\\" + std::string(5000, 'p')).c_str(), "too-long");
  ASSERT_EQ(zip.files().size(), 6u);
  const std::string archive = D() + "\\skip.zip";
  bool whole = true;
  ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(ReadersAccept(archive, {{"good.txt", good, {}, {}}}));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, ArchiveThatCannotBeCreated) {
  const std::string source = Put("a.txt", "a");
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  const std::string archive = D() + "\\no-such-folder\\out.zip";
  bool whole = true;
  EXPECT_FALSE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_FALSE(whole);
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"error occurred opening " + archive +
                                                       "(ZipHelper::ToZip)(ZipHelper::ToZip)"}));
  EXPECT_EQ(log_.events()[0].file, ambrel::log::kZipHelperSource);
}

// Windows does not replace a read-only file; the earlier archive stays.
TEST_F(ZipHelperTest, ReadOnlyEarlierArchiveStays) {
  const std::string source = Put("a.txt", "a");
  const std::string archive = Put("out.zip", "earlier");
  fs::permissions(Posix(archive), fs::perms::owner_read);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  EXPECT_FALSE(zip.ToZip(archive.c_str()));
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"error occurred in closing " + archive +
                                                       "(ZipHelper::ToZip)(ZipHelper::ToZip)"}));
  EXPECT_EQ(ReadAll(archive), "earlier");
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.txt", "out.zip"}));
}

TEST_F(ZipHelperTest, FileTimeGivesLocalDosWords) {
  ScopedEnvVar zone("TZ", "UTC-3");  // three hours east of UTC, no daylight saving
  const std::string file = Put("stamped.txt", "t");
  SetWriteTime(file, 2021, 3, 15, 11, 30, 42);  // 14:30:42 local
  std::uint32_t value = 0;
  EXPECT_EQ(FileTime(file.c_str(), &value), 1u);
  EXPECT_EQ(value, 0x526F73D5u);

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
  EXPECT_TRUE(
      ReadersAccept(archive, {{"old.txt", old, {}, std::array{1980, 1, 0, 0, 0, 0}},
                              {"stamped.txt", file, {}, std::array{2021, 3, 15, 14, 30, 42}}}));
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(ZipHelperTest, FileTimeWithoutAFileLeavesTheOutput) {
  const std::string file = Put("f.txt", "f");
  std::uint32_t value = 0x12345678;
  EXPECT_EQ(FileTime(nullptr, &value), 0u);
  EXPECT_EQ(FileTime(file.c_str(), nullptr), 0u);
  EXPECT_EQ(FileTime((D() + "\\missing.txt").c_str(), &value), 0u);
  EXPECT_EQ(value, 0x12345678u);
}

// When not one file of the set can go in, no archive replaces the earlier
// one, and nothing is left beside it.
TEST_F(ZipHelperTest, AnArchiveThatNothingWentIntoReplacesNothing) {
  const std::string archive = Put("log\\Stabilitylog.zip", "earlier");
  MakeDir("log\\Stabilitylog");
  const fs::path folder = dir_.path() / "log" / "Stabilitylog";
  fs::create_symlink(dir_.path() / "nowhere", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/etc/hostname", folder / "file-link");
  ZipHelper zip;
  zip.AddDir((D() + "\\log\\Stabilitylog").c_str(), (D() + "\\log\\").c_str());
  ASSERT_EQ(zip.files().size(), 3u);
  bool whole = true;
  ZipHelper::ArchivedFiles archived{{"stale", {}}};
  EXPECT_FALSE(zip.ToZip(archive.c_str(), &whole, &archived));
  EXPECT_FALSE(whole);
  EXPECT_TRUE(archived.empty());
  EXPECT_EQ(ReadAll(archive), "earlier");
  EXPECT_EQ(Listing("log"), (std::vector<std::string>{"Stabilitylog", "Stabilitylog.zip"}));
  EXPECT_TRUE(log_.events().empty());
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
      {"folder without rights",
       [](const fs::path& top) {
         fs::create_directories(top / "locked");
         std::ofstream(top / "locked" / "inner.txt") << "x";
         fs::permissions(top / "locked", fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    const fs::path top = dir_.path() / "top";
    c.stage(top);
    if (::geteuid() == 0 && std::string(c.name) == "folder without rights") continue;
    ZipHelper zip;
    zip.AddDir((D() + "\\top").c_str(), nullptr);
    EXPECT_EQ(SetOf(zip), (Set{{good, "good.txt"}})) << c.name;
    bool whole = true;
    ASSERT_TRUE(zip.ToZip((D() + "\\top.zip").c_str(), &whole)) << c.name;
    EXPECT_FALSE(whole) << c.name;
    EXPECT_TRUE(ReadersAccept(D() + "\\top.zip", {{"good.txt", good, {}, {}}})) << c.name;
    fs::permissions(top, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(top)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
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

// The temporary is never opened by a name that someone else chose: taken
// names are passed over, and what interrupted runs left is removed first.
TEST_F(ZipHelperTest, TheTemporaryTakesAFreshNameAndLeftoversGo) {
  const std::string source = Put("log\\a.txt", "a");
  const fs::path log = dir_.path() / "log";
  dir_.Write("outside/target", "untouched");
  // Planted where a fixed temporary name would have been, and leftovers.
  fs::create_symlink(dir_.path() / "outside" / "target", log / "out.zip.tmp");
  ASSERT_EQ(::mkfifo((log / "out.zip.1.tmp").c_str(), 0600), 0);
  dir_.Write("log/out.zip.0123456789abcdef.tmp", "left by an interrupted run");
  dir_.Write("log/out.zip.keep", "not a temporary");
  dir_.Write("log/other.zip.1.tmp", "another archive's");
  fs::create_directories(log / "out.zip.dir.tmp");

  // The first names tried are taken.
  class TakenNames : public platform::EnvWrapper {
   public:
    TakenNames() : EnvWrapper(platform::DefaultEnv()) {}
    int refusals = 3;
    std::vector<std::string> tried;
    std::unique_ptr<platform::WritableFile> CreateNewForWrite(const std::string& path) override {
      tried.push_back(path);
      if (refusals > 0) {
        --refusals;
        return nullptr;
      }
      return target().CreateNewForWrite(path);
    }
  } env;
  const ScopedEnv scoped(&env);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "a.txt");
  const std::string archive = D() + "\\log\\out.zip";
  ASSERT_TRUE(zip.ToZip(archive.c_str()));
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
  ASSERT_EQ(env.tried.size(), 4u);
  for (const std::string& name : env.tried) {
    EXPECT_TRUE(name.starts_with(archive + ".") && name.ends_with(".tmp")) << name;
    EXPECT_EQ(std::count(env.tried.begin(), env.tried.end(), name), 1) << name;
  }
  EXPECT_EQ(Listing("log"), (std::vector<std::string>{"a.txt", "other.zip.1.tmp", "out.zip",
                                                      "out.zip.dir.tmp", "out.zip.keep"}));
  EXPECT_EQ(ReadAll(D() + "\\outside\\target"), "untouched");

  // With no free name at all, the archive cannot be created.
  env.refusals = 1000;
  EXPECT_FALSE(zip.ToZip(archive.c_str()));
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"error occurred opening " + archive +
                                                       "(ZipHelper::ToZip)(ZipHelper::ToZip)"}));
  EXPECT_TRUE(ReadersAccept(archive, {{"a.txt", source, {}, {}}}));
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

// A source that grows while it is read goes in at the size it had when it
// was opened: the member is consistent, and the set of what went in whole
// holds the file as it was then.
TEST_F(ZipHelperTest, AGrowingSourceGoesInAtItsSizeAtTheOpen) {
  const std::string original = RandomBytes(20000);
  const std::string source = Put("growing.log", original);
  class Growing : public platform::EnvWrapper {
   public:
    Growing() : EnvWrapper(platform::DefaultEnv()) {}
    std::unique_ptr<platform::ReadableFile> OpenForRead(const std::string& path) override {
      auto file = target().OpenForRead(path);
      std::ofstream(Posix(path), std::ios::binary | std::ios::app) << std::string(50000, 'g');
      return file;
    }
  } env;
  const ScopedEnv scoped(&env);
  ZipHelper zip;
  zip.AddFile(source.c_str(), "growing.log");
  const std::string archive = D() + "\\growing.zip";
  ZipHelper::ArchivedFiles archived;
  ASSERT_TRUE(zip.ToZip(archive.c_str(), nullptr, &archived));
  const std::string expected = Put("expected.log", original);
  EXPECT_TRUE(ReadersAccept(archive, {{"growing.log", expected, {}, {}}}));
  ASSERT_EQ(archived.count(source), 1u);
  EXPECT_EQ(archived.at(source).size, original.size());
  EXPECT_TRUE(log_.events().empty());
}

}  // namespace
