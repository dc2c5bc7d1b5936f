// What the tests of the whole collection share (stability_log_test.cpp and
// the POSIX-only stability_log_posix_test.cpp): a host folder with the
// shipped resources and a collection script of the test's, a platform
// layer with faults to order, and a scripted display.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"
#include "call_events.h"
#include "collect/report.h"
#include "collect/stability_log.h"
#include "dui_fake_display.h"
#include "platform/env.h"
#include "support/archive_bytes.h"
#include "support/executable_env.h"
#include "support/faulty_directory.h"
#include "support/log_capture.h"
#include "support/opened.h"
#include "support/scoped.h"
#include "support/scoped_elevation.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/tree.h"
#include "zip_readers/zip_test_support.h"

namespace ambrel::testing {

// An archive that an earlier collection left: one member.
inline const std::string& EarlierArchiveBytes() {
  static const std::string bytes = ArchiveBytes("Stabilitylog\\earlier.txt", "earlier archive");
  return bytes;
}

// The platform as the host folder's: the executable lies in it. Faults to
// order for the start and the archive.
class HostEnv : public ExecutableEnv {
 public:
  explicit HostEnv(std::string executable) : ExecutableEnv(std::move(executable)) {}

  bool lock_fails = false;
  bool start_fails = false;
  bool rename_fails = false;
  // Run before each change of a folder that the collection opened (as
  // DirectoryFaults::before_change): a failed Status fails the change.
  std::function<platform::Status(const char* operation, const std::wstring& folder,
                                 const std::wstring& name)>
      before_change;
  std::string unreadable;  // a source whose path ends so cannot be opened
  // Run once, with its path, as the archive opens its first source in the
  // log folder; and once before it opens it.
  std::function<void(const std::string&)> on_first_read;
  std::function<void(const std::string&)> before_first_read;
  // Run with its path as the archive opens each source that it lists.
  std::function<void(const std::string&)> on_listed_read;
  std::atomic<int> starts = 0;
  // The stages that the collection told its host of, in their order, and
  // its events as the host copies them.
  static inline std::vector<std::uint32_t> stages;
  static inline std::vector<host::CallEvent> events;

  platform::Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                                 std::unique_ptr<platform::Process>* process) override {
    ++starts;
    if (start_fails) return platform::Status(platform::Status::Kind::kOther, "", "starting", "");
    return target().StartElevated(file, parameters, process);
  }
  // Run as the collection waits for its lock, once the lock has what it
  // waits on open.
  std::function<void()> while_waiting;
  // Run on the collection's thread as it is told that it waits for the
  // lock, before it waits: another thread may change the folder then.
  std::function<void()> told_waiting;
  platform::Status LockCollection(const platform::Directory& host_dir,
                                  const std::function<void()>& waiting,
                                  std::unique_ptr<platform::FileLock>* lock) override {
    const auto told = [&] {
      if (waiting) waiting();
      if (told_waiting) told_waiting();
    };
    const platform::Status status =
        lock_fails ? platform::Status(platform::Status::Kind::kPermissionDenied, "mode 0755",
                                      "opening the lock directory", "/run/user/1000")
                   : target().LockCollection(host_dir, told, lock);
    if (while_waiting) std::exchange(while_waiting, nullptr)();
    return status;
  }
  // The host's executable exports the stage and event observers; they
  // record what they are told.
  void* ExecutableExport(const char* name) override {
    if (std::string(name) == AMBREL_EVENT_OBSERVER_EXPORT) {
      const AmbrelEventObserverFunction observer = [](const AmbrelEvent* event) {
        events.push_back(host::CopyEvent(*event));
      };
      return reinterpret_cast<void*>(observer);
    }
    if (std::string(name) != ambrel::kStageObserverExport) return target().ExecutableExport(name);
    const ambrel::StageObserverFunction observer = [](std::uint32_t stage) {
      stages.push_back(stage);
    };
    return reinterpret_cast<void*>(observer);
  }
  // The walk reads relative to its open directories, with these faults.
  platform::Status OpenDirectory(const std::wstring& path,
                                 std::unique_ptr<platform::Directory>* directory) override {
    return OpenFaultyDirectory(target(), path, faults_, directory);
  }

 private:
  const std::shared_ptr<const DirectoryFaults> faults_ =
      std::make_shared<DirectoryFaults>(DirectoryFaults{
          .unlistable = {},
          .before_entry = {},
          .before_change =
              [this](const char* operation, const std::wstring& folder, const std::wstring& name) {
                if (rename_fails && std::string(operation) == "renaming") {
                  return platform::ErrnoStatus(EACCES, "renaming", NarrowName(name));
                }
                return before_change ? before_change(operation, folder, name) : platform::Status();
              },
          .before_read =
              [this](const std::wstring& path) {
                if (before_first_read && path.find(L"Stabilitylog\\") != std::wstring::npos) {
                  std::exchange(before_first_read, nullptr)(NarrowName(path));
                }
                return unreadable.empty() || !NarrowName(path).ends_with(unreadable);
              },
          .after_read =
              [this](const std::wstring& path) {
                // The sources in the log folder, not the notice's resources.
                if (path.find(L"Stabilitylog\\") == std::wstring::npos) return;
                if (on_first_read) std::exchange(on_first_read, nullptr)(NarrowName(path));
                if (on_listed_read) on_listed_read(NarrowName(path));
              },
      });
};

inline std::string ReportText(std::uint32_t code) { return ambrel::Report().Complete(code); }

class StabilityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(host_);
    std::filesystem::copy(std::filesystem::path(AMBREL_TEST_SOURCE_DIR) / "res", host_ / "res",
                          std::filesystem::copy_options::recursive);
    // What the collection leaves: two files, one in a subfolder, and the
    // argument the script was given.
    WriteScript(
        "log=\"$(dirname \"$0\")/../../../log/Stabilitylog\"\n"
        "mkdir -p \"$log/Event\"\n"
        "printf 'kernel says hello\\n' > \"$log/dmesg.txt\"\n"
        "printf 'System' > \"$log/Event/System.evtx\"\n"
        "printf '%s' \"$1\" > \"$log/argument.txt\"\n",
        // `set /p` with no input writes its prompt without a line end.
        "set \"log=%~dp0..\\..\\..\\log\\Stabilitylog\"\r\n"
        "mkdir \"%log%\\Event\"\r\n"
        "echo kernel says hello>\"%log%\\dmesg.txt\"\r\n"
        "<nul set /p =System>\"%log%\\Event\\System.evtx\"\r\n"
        "<nul set /p =%~1>\"%log%\\argument.txt\"\r\n");
    reference_.Write("dmesg.txt", std::string("kernel says hello") + kScriptLineEnd);
    reference_.Write("System.evtx", "System");
    reference_.Write("argument.txt", ".\\log");
  }

  // The collection script: on POSIX a shell script of `shell` lines, on
  // Windows a batch file of `batch` lines.
  void WriteScript(const std::string& shell, const std::string& batch) {
    const std::filesystem::path script =
        host_ / "res" / "script" / "StabilityLog" / "Collectlogs.cmd";
    std::filesystem::create_directories(script.parent_path());
    dir_.Write(std::filesystem::relative(script, dir_.path()).string(),
               kPosix ? "#!/bin/sh\n" + shell : "@echo off\r\n" + batch);
    std::filesystem::permissions(script,
                                 std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }

  std::vector<ExpectedMember> ScriptMembers() const {
    return {
        {"Stabilitylog\\Event\\System.evtx", (reference_.path() / "System.evtx").string(), {}, {}},
        {"Stabilitylog\\argument.txt", (reference_.path() / "argument.txt").string(), {}, {}},
        {"Stabilitylog\\dmesg.txt", (reference_.path() / "dmesg.txt").string(), {}, {}}};
  }

  // The names in the host's log folder, sorted.
  std::vector<std::string> LogDirNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_ / "log")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The lock of this account's collections in the host folder, as another
  // collection holds it.
  std::unique_ptr<platform::FileLock> HoldTheLock() const {
    std::unique_ptr<platform::FileLock> held;
    const std::unique_ptr<platform::Directory> host = OpenedDirectory(host_);
    const platform::Status why =
        host != nullptr ? platform::DefaultEnv().LockCollection(*host, nullptr, &held)
                        : platform::Status(platform::Status::Kind::kNotFound, "", "opening", "");
    EXPECT_TRUE(why.ok()) << why.ToString();
    return held;
  }

  std::string Run() {
    HostEnv::stages.clear();
    HostEnv::events.clear();
    const ScopedEnv scoped(&env_);
    return ambrel::RunStabilityLog();
  }
  // The same as the export runs it, with nothing escaping.
  std::string RunExport() {
    HostEnv::stages.clear();
    HostEnv::events.clear();
    const ScopedEnv scoped(&env_);
    return ambrel::ReportWithoutExceptions(&ambrel::RunStabilityLog);
  }

  TempDir dir_;
  TempDir reference_;
  const std::filesystem::path host_ = dir_.path() / "host";
  const std::filesystem::path folder_ = host_ / "log" / "Stabilitylog";
  const std::filesystem::path archive_ = host_ / "log" / "Stabilitylog.zip";
  HostEnv env_{(host_ / "PcDiagHost").string()};
  ScopedDirectStart direct_;
  dui::testing::ScopedFakeDisplays displays_;
  LogCapture log_;
};

}  // namespace ambrel::testing
