// The removal marker of a run in another process: held while that process
// lives, whatever it is doing, and no longer once it is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "collect/commit.h"
#include "log_folder_names.h"
#include "support/log_capture.h"
#include "support/opened.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::EarlierArchive;
using ambrel::testing::TempDir;

std::vector<std::string> RunMarkers(const fs::path& folder) {
  std::vector<std::string> markers;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(ambrel::kRunMarkerPrefix)) markers.push_back(name);
  }
  std::sort(markers.begin(), markers.end());
  return markers;
}

// A run in a child process begins its removal and then waits, as one that
// deletes its files would; this run beside it leaves its marker alone. Once
// the child is killed, the next run keeps the archive aside for it, once.
TEST(EarlierArchivePosixTest, AMarkerIsHeldUntilItsProcessIsKilled) {
  TempDir dir;
  ambrel::testing::LogCapture log;
  dir.Write("Stabilitylog.zip", "the other run's archive");
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    auto folder = ambrel::testing::OpenedDirectory(dir.path());
    EarlierArchive other(folder.get(), dir.str());
    const char said = other.BeginRemoval() ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(1);
    char never = 0;
    while (::read(hold[0], &never, 1) != 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(said, 'y');
  const std::vector<std::string> others = RunMarkers(dir.path());
  ASSERT_EQ(others.size(), 1u);

  {
    auto folder = ambrel::testing::OpenedDirectory(dir.path());
    EarlierArchive beside(folder.get(), dir.str());
    beside.LookAgain();
    EXPECT_FALSE(beside.replaceable());
    ASSERT_TRUE(beside.BeginRemoval());
    beside.EndRemoval();
    EXPECT_EQ(RunMarkers(dir.path()), others) << "a live run's marker was taken";
  }

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(hold[1]);
  EXPECT_EQ(RunMarkers(dir.path()), others) << "the killed run's marker stays until handled";
  dir.Write("Stabilitylog.zip", "an archive made beside the killed run");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " after the kill");
    auto folder = ambrel::testing::OpenedDirectory(dir.path());
    EarlierArchive next(folder.get(), dir.str());
    next.LookAgain();
    EXPECT_EQ(next.replaceable().has_value(), run > 0);
    ASSERT_TRUE(next.BeginRemoval());
    EXPECT_EQ(next.kept().empty(), run > 0);
    next.EndRemoval();
    EXPECT_EQ(RunMarkers(dir.path()), std::vector<std::string>{});
    dir.Write("Stabilitylog.zip", "archive of run " + std::to_string(run));
  }
}

}  // namespace
