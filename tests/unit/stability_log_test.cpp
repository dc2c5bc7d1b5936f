// The whole collection in one process: the consent dialog on a scripted
// display, a real collection script in a host folder of the test's own
// (a shell script on POSIX, a batch file that the shell starts on
// Windows), the archive, the removal of the log folder and the report.
// Trees that only POSIX systems can plant (links, FIFOs) are in
// stability_log_posix_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/work_folders.h"
#include "log_folder_names.h"
#include "platform/env.h"
#include "stability_log_fixture.h"
#include "support/nothing_lost.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::EarlierArchiveBytes;
using ambrel::testing::ExpectedMember;
using ambrel::testing::kPosix;
using ambrel::testing::kScriptLineEnd;
using ambrel::testing::ReadersAccept;
using ambrel::testing::ReportText;
using ambrel::testing::StabilityLogTest;
using ambrel::testing::TreeOf;
using dui::testing::Press;
using dui::testing::ScopedFakeDisplays;
using HostEnv = ambrel::testing::HostEnv;
using Stages = std::vector<std::uint32_t>;
constexpr auto kLock = static_cast<std::uint32_t>(ambrel::CollectionStage::kLock);
constexpr auto kScript = static_cast<std::uint32_t>(ambrel::CollectionStage::kScript);
constexpr auto kArchive = static_cast<std::uint32_t>(ambrel::CollectionStage::kArchive);
constexpr auto kRemoval = static_cast<std::uint32_t>(ambrel::CollectionStage::kRemoval);
constexpr auto kEnd = static_cast<std::uint32_t>(ambrel::CollectionStage::kEnd);

TEST_F(StabilityLogTest, AgreeCollectsArchivesAndRemovesTheFolder) {
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(env_.starts, 1);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(fs::exists(archive_.string() + ".tmp"));
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"opt = .\\log(StartRunExe)"});
  // Nothing held the lock: no wait was reported.
  EXPECT_EQ(HostEnv::stages, (Stages{kScript, kArchive, kRemoval, kEnd}));
}

TEST_F(StabilityLogTest, DeclineTouchesNothing) {
  dir_.Write("host/log/Stabilitylog/old.txt", "kept");
  for (char key : {'c', 'x'}) {
    displays_.script = {Press(static_cast<char32_t>(key))};
    EXPECT_EQ(Run(), ReportText(ambrel::kResultNotAgreed)) << key;
  }
  displays_.script = {};  // the window closes without a click
  EXPECT_EQ(Run(), ReportText(ambrel::kResultNotAgreed));
  EXPECT_EQ(env_.starts, 0);
  EXPECT_TRUE(fs::exists(folder_ / "old.txt"));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_TRUE(log_.events().empty());
  EXPECT_EQ(displays_.record.opened, 3);  // every call shows its own dialog
  EXPECT_EQ(HostEnv::stages, Stages{});   // no collection began
}

TEST_F(StabilityLogTest, NoWindowMeansNoConsent) {
  ScopedFakeDisplays none(ScopedFakeDisplays::Mode::kNoDisplay);
  EXPECT_EQ(Run(), ReportText(ambrel::kResultNotAgreed));
  EXPECT_EQ(env_.starts, 0);
  // Said so, since the result alone reads as a refusal.
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{"the notice could not be shown: there is no terminal or "
                                     "display to show it on(ShowNoticeDialog)"});
}

// A host folder that cannot be named needs no consent: the notice is not
// shown for a collection that cannot run.
TEST_F(StabilityLogTest, UnknownExecutableDirectoryRunsAndRemovesNothing) {
  env_.exe.clear();
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultNotStarted));
  EXPECT_EQ(env_.starts, 0);
  EXPECT_EQ(displays_.record.opened, 0);
  // Said so, and nothing made on a path that names another folder.
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{"nothing collected: the host folder cannot be named (the "
                                     "executable's path cannot be read): (StabilityLog)"});
  EXPECT_FALSE(fs::exists(host_ / "log"));
}

TEST_F(StabilityLogTest, FailedStartLeavesTheFolderAndWritesNoArchive) {
  dir_.Write("host/log/Stabilitylog/old.txt", "kept");
  env_.start_fails = true;
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultNotStarted));
  EXPECT_TRUE(fs::exists(folder_ / "old.txt"));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"opt = .\\log(StartRunExe)",
                                                       "open exe failed(StartRunExe)"}));
  EXPECT_EQ(HostEnv::stages, (Stages{kScript, kEnd}));
}

// Without the lock of this account's collections the collection goes on,
// and says so in one line.
TEST_F(StabilityLogTest, ALockThatCannotBeHadIsLoggedAndTheCollectionGoesOn) {
  env_.lock_fails = true;
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(env_.starts, 1);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "collecting without the lock of this account's collections: permission denied "
                "(mode 0755) opening the lock directory /run/user/1000(StabilityLog)",
                "opt = .\\log(StartRunExe)"}));
  EXPECT_EQ(HostEnv::stages, (Stages{kScript, kArchive, kRemoval, kEnd}));
}

// A log directory that is no directory runs nothing and touches nothing.
TEST_F(StabilityLogTest, ALogDirectoryThatIsAFileCollectsNothing) {
  dir_.Write("host/log", "a file");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultLogDirRefused));
  EXPECT_EQ(env_.starts, 0);
  EXPECT_EQ(ambrel::testing::ReadFile(host_ / "log"), "a file");
  EXPECT_EQ(
      log_.messages(),
      std::vector<std::string>{"nothing collected: the log directory is a link or no directory: " +
                               host_.string() + "\\log(StabilityLog)"});
  EXPECT_EQ(HostEnv::stages, Stages{kEnd});
}

TEST_F(StabilityLogTest, ArchiveThatCannotBeWrittenKeepsTheLogs) {
  dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
  env_.rename_fails = true;
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultArchiveFailed));
  EXPECT_TRUE(fs::exists(folder_ / "dmesg.txt"));
  EXPECT_TRUE(fs::exists(folder_ / "Event" / "System.evtx"));
  EXPECT_EQ(ambrel::testing::ReadFile(archive_.string()), EarlierArchiveBytes());
  EXPECT_FALSE(fs::exists(archive_.string() + ".tmp"));
}

// A step before the archive that fails (the host folder's sync, the earlier
// archive kept aside, a marker found set aside, this run's marker left)
// writes no archive and removes nothing: the log says why, and then that the
// archive could not be opened. One failure gives one reason: no "kept as"
// for an archive that then counts as not kept.
TEST_F(StabilityLogTest, AStepBeforeTheArchiveThatFailsSaysTheArchiveWasNotOpened) {
  const std::string log_dir = host_.string() + "\\log";
  struct Case {
    const char* what;
    bool earlier;           // an earlier archive is in place
    const char* marker;     // at the marker's name: "", "file" or "folder"
    const wchar_t* folder;  // the folder whose change fails: its path's end
    const char* operation;  // the change that fails
    const char* name;      // on this entry (a run's marker by its prefix); "" for the folder's sync
    std::string line;      // the reason's line, up to the reason
    const char* function;  // and after it
    bool kept = false;     // the earlier archive is kept aside, named in the line
  } cases[] = {
      {"the host folder cannot be synced", true, "file", L"host", "syncing", "",
       "nothing removed: the host folder cannot be synced: ", "(StabilityLog)"},
      {"the earlier archive cannot be moved aside", true, "file", L"\\log", "renaming",
       "Stabilitylog.zip",
       "the earlier archive cannot be kept: " + log_dir + "\\Stabilitylog.zip: ",
       "(EarlierArchive::BeginRemoval)"},
      // One line says both: where the archive is, and that it may not be on
      // the disk there yet.
      {"the earlier archive moved aside, its folder not synced", true, "file", L"\\log", "syncing",
       "", "the earlier archive is kept as ", "(EarlierArchive::BeginRemoval)", true},
      {"a marker file found cannot be removed", false, "file", L"\\log", "deleting",
       "Stabilitylog.removing",
       "the marker of an earlier removal cannot be set aside: ", "(EarlierArchive::BeginRemoval)"},
      {"a folder at the marker's name cannot be moved aside", false, "folder", L"\\log", "renaming",
       "Stabilitylog.removing",
       "the marker of an earlier removal cannot be set aside: ", "(EarlierArchive::BeginRemoval)"},
      {"the marker cannot be left", true, "", L"\\log", "creating", "Stabilitylog.removing-",
       "the removal's marker cannot be left: " + log_dir + "\\Stabilitylog.removing-: ",
       "(EarlierArchive::BeginRemoval)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host_ / "log");
    fs::create_directories(host_ / "log");
    if (c.earlier) dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
    if (std::string(c.marker) == "file") dir_.Write("host/log/Stabilitylog.removing", "");
    if (std::string(c.marker) == "folder") {
      fs::create_directories(host_ / "log" / "Stabilitylog.removing");
    }
    const std::string failed_on = *c.name != '\0' ? c.name : "folder";
    const platform::Status fault = platform::ErrnoStatus(
        std::string(c.operation) == "syncing" ? EIO : EACCES, c.operation, failed_on);
    env_.before_change = [&](const char* operation, const std::wstring& folder,
                             const std::wstring& name) {
      return folder.ends_with(c.folder) && std::string(operation) == c.operation &&
                     (env_.NarrowName(name) == c.name ||
                      (std::string(c.name) == ambrel::kRunMarkerPrefix &&
                       env_.NarrowName(name).starts_with(c.name)))
                 ? fault
                 : platform::Status();
    };
    displays_.script = {Press('a')};
    EXPECT_EQ(Run(), ReportText(ambrel::kResultArchiveFailed));
    env_.before_change = nullptr;
    std::string kept;
    for (const auto& entry : fs::directory_iterator(host_ / "log")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(ambrel::kKeptArchivePrefix)) kept = log_dir + "\\" + name;
    }
    EXPECT_EQ(kept.empty(), !c.kept) << kept;
    const std::string line =
        c.kept ? c.line + kept + ", but its folder may not hold it on the disk yet: " : c.line;
    EXPECT_EQ(
        log_.messages(),
        (std::vector<std::string>{"opt = .\\log(StartRunExe)", line + fault.ToString() + c.function,
                                  "error occurred opening " + log_dir +
                                      "\\Stabilitylog.zip(ZipHelper::ToZip)(ZipHelper::ToZip)"}));
    log_.clear();
    // The host's summary tells the same reason.
    host::CallRecord record;
    for (const host::CallEvent& event : HostEnv::events) record.Take(event);
    EXPECT_EQ(record.archive_failure, fault.ToString());
    // A kept archive is named in the summary, wherever the run stopped.
    ASSERT_EQ(record.kept_archives.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_TRUE(record.kept_archives[0].path.ends_with(kept.substr(kept.rfind('\\') + 1)))
          << record.kept_archives[0].path;
    }
    ambrel::testing::Files expected = {
        {"dmesg.txt", std::string("kernel says hello") + kScriptLineEnd},
        {"System.evtx", "System"}};
    if (c.earlier) expected["earlier archive"] = EarlierArchiveBytes();
    EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, expected));
    EXPECT_TRUE(fs::exists(folder_ / "dmesg.txt"));
  }
}

TEST_F(StabilityLogTest, ArchiveMissingAFileKeepsTheLogsAndSucceeds) {
  env_.unreadable = "dmesg.txt";
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  std::vector<ExpectedMember> members = ScriptMembers();
  members.pop_back();  // dmesg.txt could not be read
  EXPECT_TRUE(ReadersAccept(archive_.string(), members));
  EXPECT_TRUE(fs::exists(folder_ / "dmesg.txt"));
}

TEST_F(StabilityLogTest, ScriptThatLeavesNoFolderKeepsTheEarlierArchive) {
  WriteScript("exit 0\n", "exit /b 0\r\n");
  dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(ambrel::testing::ReadFile(archive_.string()), EarlierArchiveBytes());
  // The removal still runs, and finds nothing to list.
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{"opt = .\\log(StartRunExe)", "Not found file.(RemoveDir)"}));
}

// A log directory that the script leaves as a link or no directory may
// hide what it collected: nothing is archived or removed, and the archive's
// code says so (the code of a refused log directory means that nothing ran).
TEST_F(StabilityLogTest, ALogDirectoryThatIsNoDirectoryAfterTheScriptIsNotArchived) {
  struct Case {
    const char* what;
    std::string shell;
    std::string batch;
  };
  std::vector<Case> cases = {{"a file", "echo x >\"$log\"\n", "echo x>\"%log%\"\r\n"}};
  if (kPosix) {
    cases.push_back({"a link to a folder of logs",
                     "mkdir -p \"$log.real/Stabilitylog\"\necho x >\"$log.real/Stabilitylog/a\"\n"
                     "ln -s log.real \"$log\"\n",
                     ""});
  }
  for (const Case& c : cases) {
    fs::remove_all(host_ / "log");
    fs::remove_all(host_ / "log.real");
    log_.clear();
    WriteScript("log=\"$(dirname \"$0\")/../../../log\"\nrm -rf \"$log\"\n" + c.shell,
                "set \"log=%~dp0..\\..\\..\\log\"\r\nrmdir /s /q \"%log%\"\r\n" + c.batch);
    displays_.script = {Press('a')};
    EXPECT_EQ(Run(), ReportText(ambrel::kResultArchiveFailed)) << c.what;
    EXPECT_FALSE(fs::is_directory(fs::symlink_status(host_ / "log"))) << c.what;
    EXPECT_FALSE(fs::exists(host_ / "log.real" / "Stabilitylog.zip")) << c.what;
    const std::vector<std::string> messages = log_.messages();
    ASSERT_EQ(messages.size(), 2u) << c.what;
    EXPECT_EQ(messages[1].rfind("nothing archived: after the script the log directory is a link, "
                                "no directory, or on another file system: " +
                                    host_.string() + "\\log: ",
                                0),
              0u)
        << messages[1];
    host::CallRecord record;
    for (const host::CallEvent& event : HostEnv::events) record.Take(event);
    EXPECT_FALSE(record.archive_failure.empty()) << c.what;
  }
}

// An exception that breaks a stage is logged once, naming the stage, and
// gives that stage's code: from the archive on, the archive's.
TEST_F(StabilityLogTest, AnExceptionGivesTheCodeOfTheStageItBroke) {
  struct Case {
    const char* what;
    const char* operation;  // the change of a folder that throws
    std::uint32_t stage;    // in the stage that has begun
    std::uint32_t code;
    const char* line;
  } cases[] = {
      {"while the archive is made", "creating", kArchive, ambrel::kResultArchiveFailed,
       "the collection ended on an exception (std::bad_alloc) in the archive(StabilityLog)"},
      {"while the folder is removed", "deleting", kRemoval, ambrel::kResultArchiveFailed,
       "the collection ended on an exception (std::bad_alloc) in the removal(StabilityLog)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(host_ / "log");
    log_.clear();
    env_.before_change = [&c](const char* operation, const std::wstring&, const std::wstring&) {
      if (std::string(operation) == c.operation && !HostEnv::stages.empty() &&
          HostEnv::stages.back() == c.stage) {
        throw std::bad_alloc();
      }
      return platform::Status();
    };
    displays_.script = {Press('a')};
    EXPECT_EQ(RunExport(), ReportText(c.code)) << c.what;
    const std::vector<std::string> messages = log_.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), c.line), 1) << c.what;
  }
  // Before the script, nothing was collected.
  env_.before_change = nullptr;
  env_.while_waiting = [] { throw std::bad_alloc(); };
  log_.clear();
  displays_.script = {Press('a')};
  EXPECT_EQ(RunExport(), ReportText(ambrel::kResultNotStarted));
  EXPECT_EQ(env_.starts, 2);
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{"the collection ended on an exception (std::bad_alloc) "
                                     "before the collection script(StabilityLog)"});
}

// A work folder that the script leaves once it has ended is said; a link
// or a file of such a name is no work folder.
TEST_F(StabilityLogTest, AWorkFolderLeftByTheScriptIsLogged) {
  const std::string work = kPosix ? ".collecting.Ab3dE5gH" : ".collecting-1234567";
  WriteScript(
      "log=\"$(dirname \"$0\")/../../../log\"\n"
      "mkdir -p \"$log/Stabilitylog\" \"$log/" +
          work +
          "\"\n"
          "echo x >\"$log/Stabilitylog/a.txt\"\n"
          "echo x >\"$log/.collecting-file\"\n",
      "set \"log=%~dp0..\\..\\..\\log\"\r\n"
      "mkdir \"%log%\\Stabilitylog\"\r\n"
      "mkdir \"%log%\\" +
          work +
          "\"\r\n"
          "echo x>\"%log%\\Stabilitylog\\a.txt\"\r\n"
          "echo x>\"%log%\\.collecting-file\"\r\n");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                 "opt = .\\log(StartRunExe)",
                                 "a work folder of the collection script is left: " +
                                     host_.string() + "\\log\\" + work + "(LogLeftWorkFolders)"}));
}

TEST_F(StabilityLogTest, EmptyFolderIsRemovedWithoutAnArchive) {
  WriteScript("mkdir -p \"$(dirname \"$0\")/../../../log/Stabilitylog/empty\"\n",
              "mkdir \"%~dp0..\\..\\..\\log\\Stabilitylog\\empty\"\r\n");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(StabilityLogTest, TwoCallsEachCollectAfresh) {
  displays_.script = {Press('a'), Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(env_.starts, 2);
  EXPECT_EQ(displays_.record.opened, 2);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  // The second replaced the first's archive: nothing else is kept.
  EXPECT_EQ(LogDirNames(), (std::vector<std::string>{"Stabilitylog.zip"}));
}

// A file at the archive's name that is no archive (random bytes, an empty
// file, a zip cut short), planted before the collection or put there by
// the script: the run is done, nothing of the file is lost (it is kept as
// it was under a .bin kept name) and neither the log nor the host's summary
// calls it an archive that may hold the only copy of logs.
TEST_F(StabilityLogTest, AFileThatIsNoArchiveAtTheArchivesNameIsKeptAsItWas) {
  std::string random(2048, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 131) % 251);
  const std::string& zip = EarlierArchiveBytes();
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"random bytes", random}, {"an empty file", ""}, {"a zip cut short", zip.substr(0, 30)}};
  for (const auto& file : files) {
    for (const bool by_script : {false, true}) {
      SCOPED_TRACE(std::string(file.what) + (by_script ? ", put by the script" : ", planted"));
      fs::remove_all(host_ / "log");
      fs::create_directories(host_ / "log");
      const fs::path source = dir_.Write("planted.bin", file.bytes);
      if (!by_script) dir_.Write("host/log/Stabilitylog.zip", file.bytes);
      const std::string copy_shell =
          by_script ? "cp '" + source.string() + "' \"$log/../Stabilitylog.zip\"\n" : "";
      const std::string copy_batch =
          by_script ? "copy /y \"" + source.string() + "\" \"%log%\\..\\Stabilitylog.zip\" >nul\r\n"
                    : "";
      WriteScript(
          "log=\"$(dirname \"$0\")/../../../log/Stabilitylog\"\n"
          "mkdir -p \"$log/Event\"\n"
          "printf 'kernel says hello\\n' > \"$log/dmesg.txt\"\n"
          "printf 'System' > \"$log/Event/System.evtx\"\n"
          "printf '%s' \"$1\" > \"$log/argument.txt\"\n" +
              copy_shell,
          "set \"log=%~dp0..\\..\\..\\log\\Stabilitylog\"\r\n"
          "mkdir \"%log%\\Event\"\r\n"
          "echo kernel says hello>\"%log%\\dmesg.txt\"\r\n"
          "<nul set /p =System>\"%log%\\Event\\System.evtx\"\r\n"
          "<nul set /p =%~1>\"%log%\\argument.txt\"\r\n" +
              copy_batch);
      HostEnv::events.clear();
      displays_.script = {Press('a')};
      EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
      EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
      const std::vector<std::string> names = LogDirNames();
      ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
      const std::string& kept = names[0];
      EXPECT_TRUE(kept.starts_with("Stabilitylog-") && kept.ends_with("Z.bin")) << kept;
      EXPECT_EQ(ambrel::testing::ReadFile(host_ / "log" / kept), file.bytes);
      EXPECT_EQ(names[1], "Stabilitylog.zip");
      const std::string kept_path = host_.string() + "\\log\\" + kept;
      const std::string line =
          "a file that is no archive (no zip whose directory lists members) was at the archive's "
          "name; kept as it was, as " +
          kept_path + "(ArchiveTemporary::Commit)";
      EXPECT_EQ(log_.messages(), (std::vector<std::string>{"opt = .\\log(StartRunExe)", line}));
      // The host's summary says the same.
      host::CallRecord record;
      for (const host::CallEvent& event : HostEnv::events) record.Take(event);
      const host::Outcome outcome = host::OutcomeFrom(0, record, {}, host_.string() + "\\log");
      ASSERT_EQ(outcome.kept_archives.size(), 1u);
      EXPECT_EQ(outcome.kept_archives[0].why,
                static_cast<std::uint32_t>(AMBREL_KEPT_NOT_AN_ARCHIVE));
      const std::string said =
          host::KeptArchiveLine(outcome.kept_archives[0], host::Language::kEnglish);
      EXPECT_TRUE(said.starts_with("A file that is no archive was at the archive's name; it was "
                                   "kept as it was, as ") &&
                  said.ends_with(kept))
          << said;
      log_.clear();
    }
  }
}

// An archive that may hold the only copy of logs is kept beside the new one
// under a name of its own: one whose removal did not finish, and one that
// another collection wrote while this one waited for the lock.
TEST_F(StabilityLogTest, ArchiveThatMayHoldTheOnlyCopyOfLogsIsKept) {
  struct Case {
    const char* what;
    bool interrupted_removal;
  } cases[] = {{"interrupted removal", true}, {"written while waiting", false}};
  for (const Case& c : cases) {
    fs::remove_all(host_ / "log");
    fs::create_directories(host_ / "log");
    std::unique_ptr<platform::FileLock> held;
    if (c.interrupted_removal) {
      dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
      dir_.Write("host/log/Stabilitylog.removing", "");
    } else {
      held = HoldTheLock();
      ASSERT_NE(held, nullptr);
    }
    displays_.script = {Press('a')};
    std::promise<void> waiting;
    env_.told_waiting = [&] { waiting.set_value(); };
    std::string report;
    std::thread collection([&] { report = Run(); });
    if (held != nullptr) {
      // Written once the collection has looked and waits for the lock.
      waiting.get_future().wait();
      dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
      held.reset();
    }
    collection.join();
    env_.told_waiting = nullptr;
    EXPECT_EQ(report, ReportText(ambrel::kResultDone)) << c.what;
    EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers())) << c.what;
    const std::vector<std::string> names = LogDirNames();
    ASSERT_EQ(names.size(), 2u) << c.what;
    const std::string& kept = names[0];
    EXPECT_TRUE(kept.starts_with("Stabilitylog-") && kept.ends_with("Z.zip")) << kept;
    EXPECT_EQ(ambrel::testing::ReadFile(host_ / "log" / kept), EarlierArchiveBytes()) << c.what;
    EXPECT_EQ(names[1], "Stabilitylog.zip");
    const std::string kept_path = host_.string() + "\\log\\" + kept;
    std::vector<std::string> lines = {
        "opt = .\\log(StartRunExe)",
        "the earlier archive may hold the only copy of logs; kept as " + kept_path +
            "(EarlierArchive::Keep)"};
    // The marker found has done its job: it goes, and the log says so.
    if (c.interrupted_removal) {
      lines.push_back("the marker of an earlier removal was found and removed: " + host_.string() +
                      "\\log\\Stabilitylog.removing(EarlierArchive::BeginRemoval)");
    }
    EXPECT_EQ(log_.messages(), lines) << c.what;
    log_.clear();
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
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  // It went in as it was when it was opened, and stays as it is now.
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_EQ(TreeOf(folder_),
            (std::map<std::string, std::string>{{"Event", "<not a file>"},
                                                {"Event/System.evtx", "System and more"},
                                                {"late.txt", "written while archiving"}}));
}

// A second collection of this account in the same host folder waits until
// the first has removed its logs, and reports the wait; it needs no log
// directory for it.
TEST_F(StabilityLogTest, CollectionsInOneHostFolderTakeTurns) {
  auto held = HoldTheLock();
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(fs::exists(host_ / "log"));
  displays_.script = {Press('a')};
  std::promise<void> waiting;
  env_.told_waiting = [&] { waiting.set_value(); };
  std::string report;
  std::thread collection([&] { report = Run(); });
  // Told that it waits, it has not started the script.
  waiting.get_future().wait();
  EXPECT_EQ(env_.starts.load(), 0);  // still waiting for the lock
  held.reset();
  collection.join();
  env_.told_waiting = nullptr;
  EXPECT_EQ(report, ReportText(ambrel::kResultDone));
  EXPECT_EQ(env_.starts.load(), 1);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_EQ(HostEnv::stages, (Stages{kLock, kScript, kArchive, kRemoval, kEnd}));
}

// The folders above the host folder are the user's: a host folder reached
// through a link shows its notice and collects.
TEST_F(StabilityLogTest, AHostFolderBelowALinkedFolderCollects) {
  const fs::path link = dir_.path() / "linked";
  if (!ambrel::testing::MakeDirectoryLink(dir_.path(), link)) {
    GTEST_SKIP() << "no directory links here";
  }
  // The link leads back to the test's folder: it goes before that does.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unlink(
      &link, [](const fs::path* path) { ambrel::testing::RemoveDirectoryLink(*path); });
#if defined(_WIN32)
  // Seen as what it is: a reparse point on the way to the host folder.
  EXPECT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
#endif
  env_.exe = (dir_.path() / "linked" / "host" / "PcDiagHost").string();
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_EQ(env_.starts, 1);
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_FALSE(fs::exists(folder_));
}

// Whatever stands at the marker's name, a marker found keeps the archive in
// place aside once and has then done its job: the runs after it keep none.
// A folder there, empty or not, is moved aside whole, never emptied.
TEST_F(StabilityLogTest, APlantedMarkerKeepsAtMostOneArchive) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> planted;  // below the marker's name; "" a file
  } cases[] = {
      {"a file", {{"", "marker"}}},
      {"an empty folder", {{"/", ""}}},
      {"a folder with a file", {{"/inside.txt", "planted"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host_ / "log");
    dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
    for (const auto& [below, bytes] : c.planted) {
      if (below.empty()) {
        dir_.Write("host/log/Stabilitylog.removing", bytes);
      } else if (below == "/") {
        fs::create_directories(host_ / "log" / "Stabilitylog.removing");
      } else {
        dir_.Write("host/log/Stabilitylog.removing" + below, bytes);
      }
    }
    for (int run = 1; run <= 3; ++run) {
      displays_.script = {Press('a')};
      EXPECT_EQ(Run(), ReportText(ambrel::kResultDone)) << "run " << run;
      EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers())) << "run " << run;
    }
    std::vector<std::string> kept;
    std::vector<std::string> aside;
    for (const std::string& name : LogDirNames()) {
      if (name.starts_with("Stabilitylog-")) kept.push_back(name);
      if (name.starts_with("Stabilitylog.removing")) aside.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ambrel::testing::ReadFile(host_ / "log" / kept[0]), EarlierArchiveBytes());
    // A file goes; a folder stays whole under a fresh name.
    if (c.planted.begin()->first.empty()) {
      EXPECT_TRUE(aside.empty());
    } else {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_NE(aside[0], "Stabilitylog.removing");
      if (c.planted.begin()->first != "/") {
        EXPECT_EQ(ambrel::testing::ReadFile(host_ / "log" / aside[0] / "inside.txt"), "planted");
      }
    }
  }
}

// A marker and every kept name that the next run would pick taken (they
// follow from the archive's time): the archive is still kept, under the
// first free one, and the run ends done.
TEST_F(StabilityLogTest, EveryKeptNameTakenStillKeepsTheArchive) {
  dir_.Write("host/log/Stabilitylog.zip", EarlierArchiveBytes());
  dir_.Write("host/log/Stabilitylog.removing", "");
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
      std::chrono::seconds(ambrel::testing::UtcSeconds(2026, 12, 25, 7, 55, 1))));
  fs::last_write_time(archive_, when);
  const std::string base = "host/log/Stabilitylog-20261225T075501Z";
  dir_.Write(base + ".zip", "taken");
  constexpr int kTaken = 150;
  for (int n = 2; n <= kTaken; ++n) dir_.Write(base + "-" + std::to_string(n) + ".zip", "taken");
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone));
  EXPECT_TRUE(ReadersAccept(archive_.string(), ScriptMembers()));
  EXPECT_EQ(
      ambrel::testing::ReadFile(dir_.path() / (base + "-" + std::to_string(kTaken + 1) + ".zip")),
      EarlierArchiveBytes());
  EXPECT_EQ(ambrel::testing::ReadFile(dir_.path() / (base + "-" + std::to_string(kTaken) + ".zip")),
            "taken");
}

// The log folder renamed away and made anew, while the collection waits and
// while it writes its archive, as another collection beside it would: the
// collection works in the folder it holds, keeps every archive that it did
// not see, and every file is in an archive or on the disk.
class RenamedLogTest : public StabilityLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenamedLogTest, LosesNothing) {
  const bool waiting = GetParam();
  if (!kPosix && !waiting) {
    GTEST_SKIP() << "Wine takes the opens relative to a held folder by the path it was opened "
                    "under, and Windows refuses to rename a folder with files open in it";
  }
  const fs::path log = host_ / "log";
  const fs::path old = host_ / "log.old";
  // The other collection's folder: its archive, and a file of its own.
  const auto make_another = [&] {
    fs::rename(log, old);
    dir_.Write("host/log/Stabilitylog.zip", "the other collection's archive");
    dir_.Write("host/log/Stabilitylog/other.txt", "the other collection's file");
  };
  dir_.Write("host/log/Stabilitylog.zip", "the archive seen first");
  if (waiting) {
    env_.while_waiting = make_another;
  } else {
    env_.on_first_read = [&](const std::string&) { make_another(); };
  }
  displays_.script = {Press('a')};
  EXPECT_EQ(Run(), ReportText(ambrel::kResultDone)) << ::testing::PrintToString(log_.messages());
  ambrel::testing::Files expected = {
      {"the archive seen first", "the archive seen first"},
      {"the other collection's archive", "the other collection's archive"},
      {"the other collection's file", "the other collection's file"},
      {"dmesg.txt", std::string("kernel says hello") + ambrel::testing::kScriptLineEnd},
      {"System.evtx", "System"}};
  // The archive seen first is the one this run may replace: it is in the
  // folder renamed away, where a waiting run never writes.
  if (!waiting) expected.erase("the archive seen first");
  EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, expected));
  EXPECT_EQ(ambrel::testing::ReadFile(host_ / (waiting ? "log.old" : "log") / "Stabilitylog.zip"),
            waiting ? "the archive seen first" : "the other collection's archive");
}

INSTANTIATE_TEST_SUITE_P(StabilityLogTest, RenamedLogTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "WhileWaiting" : "WhileArchiving";
                         });

}  // namespace

namespace {

// The account that a folder set aside by the script was made for, read from
// its name where the owner does not tell it (administrators own it on
// Windows).
TEST(SetAsideFolders, TheirNamesTellTheirAccount) {
  const std::pair<const char*, const char*> rows[] = {
      {"account-1001-20270105-033000-4242", "uid 1001"},
      {"account-S-1-5-21-1004336348-1177238915-682003330-1001-1234",
       "S-1-5-21-1004336348-1177238915-682003330-1001"},
      {"account-unknown-77", ""},
      {"account-", ""},
      {"account-1001", ""},
      {"Stabilitylog", ""},
  };
  for (const auto& [name, account] : rows) {
    EXPECT_EQ(ambrel::AccountOfSetAside(name), account) << name;
  }
}

}  // namespace
