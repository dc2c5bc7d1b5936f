// What the POSIX layer guarantees in a folder that others can write to: no
// link is followed anywhere in a path, only regular files are opened and
// never past their size at the open, new files take only free names and
// are their owner's to write, a conditional deletion deletes only the file
// it was told of, and a lock keeps a second holder out.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "posix/no_follow.h"
#include "posix/posix_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ReadFile;
using ambrel::testing::TempDir;
using platform::CurrentEnv;
using platform::posix::Resolution;

// The process's file-creation mask, changed for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

class PosixGuaranteesTest : public ::testing::Test {
 protected:
  PosixGuaranteesTest() {
    dir_.Write("real/log/Stabilitylog/a.txt", "alpha");
    dir_.Write("outside/secret.txt", "secret");
    fs::create_directory_symlink(dir_.path() / "real" / "log", dir_.path() / "log-link");
    fs::create_directory_symlink(dir_.path() / "outside",
                                 dir_.path() / "real" / "log" / "folder-link");
    fs::create_symlink(dir_.path() / "outside" / "secret.txt",
                       dir_.path() / "real" / "log" / "file-link");
    fs::create_symlink(dir_.path() / "outside", dir_.path() / "top-link");
  }
  std::string Path(const std::string& relative) const { return (dir_.path() / relative).string(); }
  // A library path below the test's directory.
  std::string Lib(const std::string& relative) const { return dir_.str() + "\\" + relative; }

  TempDir dir_;
};

TEST_F(PosixGuaranteesTest, NoLinkIsFollowedAnywhereInAPath) {
  struct Case {
    std::string path;
    bool directory_opens;
  } cases[] = {
      {Path("real/log/Stabilitylog"), true},
      {Path("real/./log//Stabilitylog/"), true},
      {Path("real/log/Stabilitylog/../Stabilitylog"), true},
      {Path("log-link/Stabilitylog"), false},  // a link above
      {Path("log-link"), false},               // the last component
      {Path("real/log/folder-link"), false},
      {Path("top-link"), false},
      {Path("real/log/file-link"), false},
      {Path("real/log/Stabilitylog/a.txt"), false},  // no directory
      {Path("missing"), false},
  };
  for (Resolution resolution : {Resolution::kAuto, Resolution::kComponentWalk}) {
    for (const Case& c : cases) {
      EXPECT_EQ(platform::posix::OpenDirectoryNoFollow(c.path, resolution).valid(),
                c.directory_opens)
          << c.path << (resolution == Resolution::kAuto ? " (auto)" : " (walk)");
    }
    // The directory of an entry: the entry itself may be a link, what
    // leads to it may not.
    std::string name;
    EXPECT_TRUE(
        platform::posix::OpenParentNoFollow(Path("real/log/file-link"), &name, resolution).valid());
    EXPECT_EQ(name, "file-link");
    EXPECT_FALSE(
        platform::posix::OpenParentNoFollow(Path("log-link/file-link"), &name, resolution).valid());
    for (const char* no_entry : {"/", "", ".", "a/.."}) {
      EXPECT_FALSE(platform::posix::OpenParentNoFollow(no_entry, &name, resolution).valid())
          << no_entry;
    }
  }
}

TEST_F(PosixGuaranteesTest, EveryOperationRefusesAPathThroughALink) {
  platform::Env& env = CurrentEnv();
  platform::FindData entry;
  EXPECT_EQ(env.FindFirst(Lib("log-link\\Stabilitylog\\*.*"), &entry), nullptr);
  EXPECT_EQ(env.FindFirst(Lib("log-link\\Stabilitylog\\a.txt"), &entry), nullptr);
  EXPECT_EQ(env.FindFirst(Lib("real\\log\\folder-link\\*.*"), &entry), nullptr);
  EXPECT_EQ(env.OpenForRead(Lib("log-link\\Stabilitylog\\a.txt")), nullptr);
  EXPECT_EQ(env.OpenForRead(Lib("real\\log\\file-link")), nullptr);
  EXPECT_EQ(env.OpenDirectory(L"" + platform::posix::WideName(Path("log-link/Stabilitylog"))),
            nullptr);
  EXPECT_EQ(env.CreateNewForWrite(Lib("top-link\\new.zip")), nullptr);
  EXPECT_FALSE(env.RemoveFile(Lib("log-link\\Stabilitylog\\a.txt")));
  EXPECT_FALSE(env.RemoveFile(Lib("top-link\\secret.txt")));
  EXPECT_FALSE(env.MakeDirectory(Lib("top-link\\made")));
  EXPECT_FALSE(env.RenameReplacing(Lib("real\\log\\Stabilitylog\\a.txt"), Lib("top-link\\a.txt")));
  EXPECT_FALSE(env.RenameReplacing(Lib("top-link\\secret.txt"), Lib("real\\stolen.txt")));
  EXPECT_FALSE(env.RenameNoReplace(Lib("real\\log\\Stabilitylog\\a.txt"), Lib("top-link\\a.txt")));
  EXPECT_FALSE(env.RenameNoReplace(Lib("top-link\\secret.txt"), Lib("real\\stolen.txt")));
  EXPECT_FALSE(env.SyncDirectory(Lib("top-link")));

  EXPECT_EQ(ReadFile(dir_.path() / "outside" / "secret.txt"), "secret");
  EXPECT_EQ(ReadFile(dir_.path() / "real" / "log" / "Stabilitylog" / "a.txt"), "alpha");
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(dir_.path() / "outside")) {
    outside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{"secret.txt"});
}

TEST_F(PosixGuaranteesTest, NewFilesTakeOnlyFreeNamesAndAreTheirOwnersToWrite) {
  const fs::path log = dir_.path() / "real" / "log";
  ASSERT_EQ(::mkfifo((log / "fifo").c_str(), 0600), 0);
  fs::create_symlink(log / "missing-target", log / "dangling");
  // Every name that is taken, by whatever kind of entry, is refused; nothing
  // is written through it.
  for (const char* taken :
       {"Stabilitylog\\a.txt", "Stabilitylog", "fifo", "file-link", "dangling", "folder-link"}) {
    EXPECT_EQ(CurrentEnv().CreateNewForWrite(Lib("real\\log\\" + std::string(taken))), nullptr)
        << taken;
  }
  EXPECT_FALSE(fs::exists(log / "missing-target"));
  EXPECT_EQ(ReadFile(dir_.path() / "outside" / "secret.txt"), "secret");

  // Whatever the mask takes away, the owner may read and write what the
  // layer made, and a directory it made may be written into.
  const ScopedUmask mask(0277);
  auto file = CurrentEnv().CreateNewForWrite(Lib("real\\log\\new.zip"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("zip", 3), 3u);
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ModeOf(log / "new.zip") & 0777, 0600u);
  EXPECT_TRUE(CurrentEnv().MakeDirectory(Lib("real\\log\\made")));
  EXPECT_EQ(ModeOf(log / "made") & 0777, 0700u);
  EXPECT_FALSE(CurrentEnv().MakeDirectory(Lib("real\\log\\made")));  // exists
  // A file made so replaces an earlier one of its kind, again and again.
  ASSERT_TRUE(CurrentEnv().RenameReplacing(Lib("real\\log\\new.zip"), Lib("real\\log\\a.zip")));
  file = CurrentEnv().CreateNewForWrite(Lib("real\\log\\new.zip"));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Close());
  EXPECT_TRUE(CurrentEnv().RenameReplacing(Lib("real\\log\\new.zip"), Lib("real\\log\\a.zip")));
}

TEST_F(PosixGuaranteesTest, SpecialFilesAreNeverOpened) {
  const fs::path log = dir_.path() / "real" / "log";
  ASSERT_EQ(::mkfifo((log / "fifo").c_str(), 0600), 0);
  // A socket: bound, so that it exists as an entry.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (log / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  for (const std::string& path : {Lib("real\\log\\fifo"), Lib("real\\log\\socket"),
                                  std::string("/dev/zero"), std::string("/dev/tty")}) {
    EXPECT_EQ(CurrentEnv().OpenForRead(path), nullptr) << path;
  }
  // Listed, they are devices: no directory, no link, no regular file.
  platform::FindData entry;
  for (const char* name : {"fifo", "socket"}) {
    ASSERT_NE(CurrentEnv().FindFirst(Lib("real\\log\\" + std::string(name)), &entry), nullptr);
    EXPECT_NE(entry.attributes & platform::kAttrDevice, 0u) << name;
    EXPECT_FALSE(entry.IsRegularFile()) << name;
    EXPECT_FALSE(entry.IsDirectory()) << name;
  }
  ASSERT_NE(CurrentEnv().FindFirst(Lib("real\\log\\file-link"), &entry), nullptr);
  EXPECT_FALSE(entry.IsRegularFile());
}

TEST_F(PosixGuaranteesTest, AReadStopsAtTheSizeAtTheOpen) {
  const fs::path file = dir_.path() / "real" / "log" / "Stabilitylog" / "growing.log";
  dir_.Write("real/log/Stabilitylog/growing.log", std::string(10000, 'x'));
  auto read = CurrentEnv().OpenForRead(Lib("real\\log\\Stabilitylog\\growing.log"));
  ASSERT_NE(read, nullptr);
  const platform::FileStamp stamp = read->Stamp();
  EXPECT_EQ(stamp.size, 10000u);
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(5000, 'y');

  std::array<char, 8192> buffer{};
  EXPECT_EQ(read->Read(buffer.data(), buffer.size()), 8192u);
  EXPECT_FALSE(read->AtEnd());
  EXPECT_EQ(read->Read(buffer.data(), buffer.size()), 10000u - 8192u);
  EXPECT_TRUE(read->AtEnd());  // at the size of the open, not at a read error
  EXPECT_EQ(std::string(buffer.data(), 10000 - 8192), std::string(10000 - 8192, 'x'));
  EXPECT_EQ(read->Read(buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(read->Size(), 10000u);
  EXPECT_EQ(read->Stamp(), stamp);
}

TEST_F(PosixGuaranteesTest, ConditionalDeletionTakesOnlyTheUnchangedFile) {
  const fs::path folder = dir_.path() / "real" / "log" / "Stabilitylog";
  const std::wstring wide = platform::posix::WideName(folder.string());
  auto stamp_of = [&](const std::string& name) {
    auto read = CurrentEnv().OpenForRead(Lib("real\\log\\Stabilitylog\\" + name));
    EXPECT_NE(read, nullptr) << name;
    return read != nullptr ? read->Stamp() : platform::FileStamp{};
  };
  struct Case {
    std::string name;
    void (*change)(const fs::path& file);
    bool deleted;
  } cases[] = {
      {"same.txt", [](const fs::path&) {}, true},
      {"grown.txt", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, false},
      {"rewritten.txt",
       [](const fs::path& f) {
         // Same size, a later time.
         std::ofstream(f, std::ios::binary) << "data";
         struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
         ::utimensat(AT_FDCWD, f.c_str(), times, 0);
       },
       false},
      {"replaced.txt",
       [](const fs::path& f) {
         // Another file of the same size and time under the name.
         struct stat st {};
         ::stat(f.c_str(), &st);
         const fs::path other = f.string() + ".new";
         std::ofstream(other, std::ios::binary) << "data";
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, other.c_str(), times, 0);
         fs::rename(other, f);
       },
       false},
      {"read-only.txt", [](const fs::path& f) { ::chmod(f.c_str(), 0444); }, false},
  };
  for (const Case& c : cases) dir_.Write("real/log/Stabilitylog/" + c.name, "data");
  std::vector<platform::FileStamp> stamps;
  for (const Case& c : cases) stamps.push_back(stamp_of(c.name));
  for (const Case& c : cases) c.change(folder / c.name);

  auto listing = CurrentEnv().OpenDirectory(wide);
  ASSERT_NE(listing, nullptr);
  platform::FileStamps archived;
  for (const platform::FileStamp& stamp : stamps) archived.Insert(stamp);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::wstring name = platform::posix::WideName(cases[i].name);
    EXPECT_EQ(listing->RemoveChildFileIfArchived(name, archived), cases[i].deleted)
        << cases[i].name;
    EXPECT_EQ(fs::exists(folder / cases[i].name), !cases[i].deleted) << cases[i].name;
  }
  // A name with a backslash is never the file the library archived, even
  // with its stamp.
  dir_.Write("real/log/Stabilitylog/x\\y", "data");
  auto read = CurrentEnv().OpenForRead(Path("real/log/Stabilitylog") + "/x\\y");
  EXPECT_EQ(read, nullptr);  // the library form cannot name it
  struct stat st {};
  ASSERT_EQ(::stat((folder / "x\\y").c_str(), &st), 0);
  archived.Insert(platform::posix::StampOf(st));
  EXPECT_FALSE(listing->RemoveChildFileIfArchived(L"x\\y", archived));
  EXPECT_TRUE(fs::exists(folder / "x\\y"));
}

}  // namespace
