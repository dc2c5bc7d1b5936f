// The whole collection with trees that a script running as root may leave,
// planted by someone who can write to the host folder: links and FIFOs,
// which only POSIX systems can make here (Wine cannot create links).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "stability_log_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ReportText;
using ambrel::testing::StabilityLogTest;
using ambrel::testing::TreeOf;
using dui::testing::Press;

// Trees that a script running as root may leave, planted by someone who can
// write to the host folder: nothing outside it changes, nothing is deleted
// that the archive lacks, and a link at the log folder counts as no folder.
TEST_F(StabilityLogTest, HostileTreesLoseNothingAndLetNobodyIn) {
  struct Case {
    const char* name;
    std::string script;
    std::uint32_t result;
    bool earlier_archive_kept;
  } cases[] = {
      {"the log folder is a link", "mkdir -p \"$log/..\"\nln -s \"$outside\" \"$log\"\n", 0, true},
      {"the log directory is a link",
       "mv \"$log/..\" \"$log/../../log.real\"\nln -s \"$outside\" \"$(dirname \"$log\")\"\n"
       "ln -s \"$outside\" \"$log\" 2>/dev/null; true\n",
       0, true},
      {"only a dangling link", "mkdir -p \"$log\"\nln -s \"$outside/gone\" \"$log/dangling\"\n",
       ambrel::kResultArchiveFailed, true},
      {"only special files",
       "mkdir -p \"$log\"\nmkfifo \"$log/fifo\"\nln -s \"$outside/secret.txt\" \"$log/link\"\n",
       ambrel::kResultArchiveFailed, true},
      {"links beside a file",
       "mkdir -p \"$log/sub\"\necho kept >\"$log/a.txt\"\n"
       "ln -s \"$outside\" \"$log/sub/dir-link\"\nln -s \"$outside/secret.txt\" "
       "\"$log/file-link\"\n"
       "mkfifo \"$log/fifo\"\n",
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host_ / "log");
    fs::remove_all(host_.parent_path() / "log.real");
    fs::remove_all(dir_.path() / "outside");
    dir_.Write("outside/secret.txt", "secret");
    dir_.Write("outside/Stabilitylog/inside.txt", "inside");
    const auto outside_before = TreeOf(dir_.path() / "outside");
    dir_.Write("host/log/Stabilitylog.zip", "earlier archive");
    WriteScript("log=\"$(dirname \"$0\")/../../../log/Stabilitylog\"\noutside='" +
                    (dir_.path() / "outside").string() + "'\n" + c.script,
                "");
    displays_.script = {Press('a')};
    EXPECT_EQ(Run(), ReportText(c.result));
    EXPECT_EQ(TreeOf(dir_.path() / "outside"), outside_before);
    const fs::path archive = fs::exists(host_.parent_path() / "log.real")
                                 ? host_.parent_path() / "log.real" / "Stabilitylog.zip"
                                 : archive_;
    if (c.earlier_archive_kept) {
      EXPECT_EQ(ambrel::testing::ReadFile(archive), "earlier archive");
    } else {
      EXPECT_TRUE(ReadersAccept(
          archive.string(),
          {{"Stabilitylog\\a.txt", dir_.Write("expected", "kept\n").string(), {}, {}}}));
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
    }
    if (c.result == ambrel::kResultArchiveFailed) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder_)));
    }
  }
}

}  // namespace
