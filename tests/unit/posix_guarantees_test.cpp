// Two POSIX guarantees not yet rows of the one table
// (env_guarantees_test.cpp): no operation goes through a link anywhere in a
// path, and no special file is opened.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "posix/posix_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ReadFile;
using ambrel::testing::TempDir;
using platform::CurrentEnv;

// The process's file-creation mask, changed for one scope.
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

}  // namespace
