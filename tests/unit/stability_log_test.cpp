// The whole collection in one process: the consent dialog on a scripted
// display, a real collection script in a host folder of the test's own,
// the archive, the removal of the log folder and the report.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/collect/report.h"
#include "ambrel/collect/stability_log.h"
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
  int starts = 0;

  std::string ExecutablePath() override { return exe; }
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
    return target().OpenForRead(path);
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

}  // namespace
