// The whole collection in one process: the consent dialog on a scripted
// display, a real collection script in a host folder of the test's own,
// the archive, the removal of the log folder and the report.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collect/report.h"
#include "collect/stability_log.h"
#include "dui_fake_display.h"
#include "platform/env.h"
#include "support/log_capture.h"
#include "support/scoped.h"
#include "support/scoped_elevation.h"
#include "support/temp_dir.h"
#include "zip_readers/zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ExpectedMember;
using ambrel::testing::LogCapture;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ScopedElevation;
using ambrel::testing::ScopedEnv;
using ambrel::testing::TempDir;
using dui::testing::Press;
using dui::testing::ScopedFakeDisplays;

// The platform as the host folder's: the executable lies in it. Faults to
// order for the start and the archive.
class HostEnv : public platform::EnvWrapper {
 public:
  explicit HostEnv(std::string executable)
      : EnvWrapper(platform::DefaultEnv()), exe(std::move(executable)) {}

  std::string exe;
  bool start_fails = false;
  bool rename_fails = false;
  std::string unreadable;  // a source whose path ends so cannot be opened
  // Run once, with its path, as the archive opens its first source.
  std::function<void(const std::string&)> on_first_read;
  std::atomic<int> starts = 0;

  std::string ExecutablePath() override { return exe; }
  std::wstring WideExecutablePath() override { return fs::path(exe).wstring(); }
  bool StartElevated(const std::wstring& file, const std::wstring& parameters,
                     std::unique_ptr<platform::Process>* process) override {
    ++starts;
    return !start_fails && target().StartElevated(file, parameters, process);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return !rename_fails && target().RenameReplacing(from, to);
  }
  std::unique_ptr<platform::ReadableFile> OpenForRead(const std::string& path) override {
    if (!unreadable.empty() && path.ends_with(unreadable)) return nullptr;
    auto file = target().OpenForRead(path);
    if (on_first_read && path.find("Stabilitylog") != std::string::npos) {
      std::exchange(on_first_read, nullptr)(path);
    }
    return file;
  }
};

std::string ReportText(std::uint32_t code) { return ambrel::Report().Complete(code); }

class StabilityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_);
    fs::copy(fs::path(AMBREL_TEST_SOURCE_DIR) / "res", host_ / "res", fs::copy_options::recursive);
    // What the collection leaves: two files, one in a subfolder, and the
    // argument the script was given.
    WriteScript(
        "log=\"$(dirname \"$0\")/../../../log/Stabilitylog\"\n"
        "mkdir -p \"$log/Event\"\n"
        "printf 'kernel says hello\\n' > \"$log/dmesg.txt\"\n"
        "printf 'System' > \"$log/Event/System.evtx\"\n"
        "printf '%s' \"$1\" > \"$log/argument.txt\"\n");
    reference_.Write("dmesg.txt", "kernel says hello\n");
    reference_.Write("System.evtx", "System");
    reference_.Write("argument.txt", ".\\log");
  }

  void WriteScript(const std::string& body) {
    const fs::path script = host_ / "res" / "script" / "StabilityLog" / "Collectlogs.cmd";
    fs::create_directories(script.parent_path());
    dir_.Write(fs::relative(script, dir_.path()).string(), "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
  }

  std::vector<ExpectedMember> ScriptMembers() const {
    return {
        {"Stabilitylog\\Event\\System.evtx", (reference_.path() / "System.evtx").string(), {}, {}},
        {"Stabilitylog\\argument.txt", (reference_.path() / "argument.txt").string(), {}, {}},
        {"Stabilitylog\\dmesg.txt", (reference_.path() / "dmesg.txt").string(), {}, {}}};
  }

  std::string Run() {
    const ScopedEnv scoped(&env_);
    return ambrel::RunStabilityLog();
  }

  TempDir dir_;
  TempDir reference_;
  const fs::path host_ = dir_.path() / "host";
  const fs::path folder_ = host_ / "log" / "Stabilitylog";
  const fs::path archive_ = host_ / "log" / "Stabilitylog.zip";
  HostEnv env_{(host_ / "PcDiagHost").string()};
  // The tests run the script directly, whoever runs them.
  ScopedElevation elevation_{{true, ""}};
  ScopedFakeDisplays displays_;
  LogCapture log_;
};

TEST_F(StabilityLogTest, AgreeCollectsArchivesAndRemovesTheFolder) {
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0));
  EXPECT_EQ(env_.starts, 1);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(fs::exists(archive_.string() + ".tmp"));
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"opt = .\\log(StartRunExe)"});
}

TEST_F(StabilityLogTest, DeclineTouchesNothing) {
  dir_.Write("host/log/Stabilitylog/old.txt", "kept");
  for (char key : {'c', 'x'}) {
    displays_.script = {Press(static_cast<char32_t>(key))};
    EXPECT_EQ(Run(), ReportText(0x7000)) << key;
  }
  displays_.script = {};  // the window closes without a click
  EXPECT_EQ(Run(), ReportText(0x7000));
  EXPECT_EQ(env_.starts, 0);
  EXPECT_TRUE(fs::exists(folder_ / "old.txt"));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_TRUE(log_.events().empty());
  EXPECT_EQ(displays_.record.opened, 3);  // every call shows its own dialog
}

TEST_F(StabilityLogTest, NoWindowMeansNoConsent) {
  ScopedFakeDisplays none(ScopedFakeDisplays::Mode::kNoDisplay);
  EXPECT_EQ(Run(), ReportText(0x7000));
  EXPECT_EQ(env_.starts, 0);
}

TEST_F(StabilityLogTest, UnknownExecutableDirectoryRunsAndRemovesNothing) {
  // The executable's path can be read for the dialog, but no longer once
  // the person has agreed.
  displays_.script = {[this] {
    env_.exe.clear();
    return dui::Input{dui::Input::Kind::kKey, U'a'};
  }};
  EXPECT_EQ(Run(), ReportText(0x7001));
  EXPECT_EQ(env_.starts, 0);
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(StabilityLogTest, FailedStartLeavesTheFolderAndWritesNoArchive) {
  dir_.Write("host/log/Stabilitylog/old.txt", "kept");
  env_.start_fails = true;
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0x7001));
  EXPECT_TRUE(fs::exists(folder_ / "old.txt"));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"opt = .\\log(StartRunExe)",
                                                       "open exe failed(StartRunExe)"}));
}

TEST_F(StabilityLogTest, ArchiveThatCannotBeWrittenKeepsTheLogs) {
  dir_.Write("host/log/Stabilitylog.zip", "earlier archive");
  env_.rename_fails = true;
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0x7002));
  EXPECT_TRUE(fs::exists(folder_ / "dmesg.txt"));
  EXPECT_TRUE(fs::exists(folder_ / "Event" / "System.evtx"));
  EXPECT_EQ(ambrel::testing::ReadFile(archive_.string()), "earlier archive");
  EXPECT_FALSE(fs::exists(archive_.string() + ".tmp"));
}

TEST_F(StabilityLogTest, ArchiveMissingAFileKeepsTheLogsAndSucceeds) {
  env_.unreadable = "dmesg.txt";
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0));
  std::vector<ExpectedMember> members = ScriptMembers();
  members.pop_back();  // dmesg.txt could not be read
  EXPECT_TRUE(ReadersAccept(archive_.string(), members));
  EXPECT_TRUE(fs::exists(folder_ / "dmesg.txt"));
}

TEST_F(StabilityLogTest, ScriptThatLeavesNoFolderKeepsTheEarlierArchive) {
  WriteScript("exit 0\n");
  dir_.Write("host/log/Stabilitylog.zip", "earlier archive");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0));
  EXPECT_EQ(ambrel::testing::ReadFile(archive_.string()), "earlier archive");
  // The removal still runs, and finds nothing to list.
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{"opt = .\\log(StartRunExe)", "Not found file.(RemoveDir)"}));
}

TEST_F(StabilityLogTest, EmptyFolderIsRemovedWithoutAnArchive) {
  WriteScript("mkdir -p \"$(dirname \"$0\")/../../../log/Stabilitylog/empty\"\n");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(StabilityLogTest, TwoCallsEachCollectAfresh) {
  displays_.script = {Press('a'), Press('a')};
  EXPECT_EQ(Run(), ReportText(0));
  EXPECT_EQ(Run(), ReportText(0));
  EXPECT_EQ(env_.starts, 2);
  EXPECT_EQ(displays_.record.opened, 2);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
}

// Every entry below `root`, relative to it, with the bytes of each file;
// links are not followed.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    tree[name] = entry.is_regular_file() && !entry.is_symlink()
                     ? ambrel::testing::ReadFile(entry.path())
                     : std::string("<not a file>");
  }
  return tree;
}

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
       0x7002, true},
      {"only special files",
       "mkdir -p \"$log\"\nmkfifo \"$log/fifo\"\nln -s \"$outside/secret.txt\" \"$log/link\"\n",
       0x7002, true},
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
                (dir_.path() / "outside").string() + "'\n" + c.script);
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
    if (c.result == 0x7002) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder_)));
    }
  }
}

// What a background child of the script writes while the archive is made,
// and the lines a log gains meanwhile, stay on disk; what went in whole goes.
TEST_F(StabilityLogTest, WhatChangesWhileTheArchiveIsMadeStays) {
  // The first source, Event\System.evtx, grows once it has been opened.
  env_.on_first_read = [this](const std::string& path) {
    std::ofstream(folder_ / "late.txt") << "written while archiving";
    std::ofstream(ambrel::testing::Posix(path), std::ios::app) << " and more";
  };
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(0));
  // It went in as it was when it was opened, and stays as it is now.
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_EQ(TreeOf(folder_),
            (std::map<std::string, std::string>{{"Event", "<not a file>"},
                                                {"Event/System.evtx", "System and more"},
                                                {"late.txt", "written while archiving"}}));
}

// A second collection in the same host folder waits until the first has
// removed its logs.
TEST_F(StabilityLogTest, CollectionsInOneHostFolderTakeTurns) {
  fs::create_directories(host_ / "log");
  auto held = platform::DefaultEnv().LockExclusive((host_ / "log" / "Stabilitylog.lock").string());
  ASSERT_NE(held, nullptr);
  displays_.script = {Press('a')};
  std::string report;
  std::thread collection([&] { report = Run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(env_.starts.load(), 0);  // still waiting for the lock
  held.reset();
  collection.join();
  EXPECT_EQ(report, ReportText(0));
  EXPECT_EQ(env_.starts.load(), 1);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
}

}  // namespace
