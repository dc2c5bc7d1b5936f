// The export StabilityLog: consent, the collection script, the archive, the
// removal of the log folder, and the report.

#include <cstdint>
#include <memory>
#include <string>

#include "collect/stability_log.h"

#include "ambrel/stability_log.h"
#include "collect/earlier_archive.h"
#include "collect/events.h"
#include "collect/exe_dir.h"
#include "collect/remove_dir.h"
#include "collect/report.h"
#include "collect/run_exe.h"
#include "collect/stage_report.h"
#include "collect/work_folders.h"
#include "imported/suite.h"
#include "log.h"
#include "platform/env.h"
#include "ui/notice_ui.h"
#include "zip/ziphelper.h"

namespace ambrel {
namespace {

// The folder `name` of the open `parent`, opened without following a link,
// checked to be a directory of the same file system; null otherwise, with
// the reason in *why (when given).
std::unique_ptr<platform::Directory> OpenFolder(platform::Directory& parent, const char* name,
                                                platform::Status* why = nullptr) {
  std::unique_ptr<platform::Directory> folder;
  const platform::Status opened = parent.OpenChild(CharsToWide(name), &folder);
  if (why != nullptr) *why = opened;
  return folder;
}

// Runs the script and archives what it left; the user has agreed.
std::uint32_t Collect() {
  const StageReport stages;
  ZipHelper zip;
  platform::Env& env = platform::CurrentEnv();
  // Every path of the collection starts from the host folder's own name, in
  // full: a narrow spelling that names another folder (the ANSI code page's
  // best fit) must never reach a file operation or the elevated start.
  const HostFolder dir = GetHostFolder();
  if (dir.wide.empty()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the host folder cannot be named (", dir.why,
                     "): ", env.WideExecutablePath());
    return kResultNotStarted;
  }
  const std::wstring script = dir.wide + L"\\" + CharsToWide(kScriptPath);
  if (script.size() >= env.MaxPath()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the host folder cannot be named (its collection "
                     "script's path is longer than the elevated start takes, ",
                     script.size(), " characters): ", dir.wide);
    return kResultNotStarted;
  }
  // What runs as administrator must be theirs alone to change: a user who
  // could change the script, or a folder on its way, could run anything.
  if (const platform::Status only = env.CheckOnlyAdministratorsChange(script); !only.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the collection script is not started, since others "
                     "than administrators can change it: ",
                     only.ToString());
    return kResultNotStarted;
  }
  // The host folder, opened once as its path names it: everything below it
  // is reached relative to it.
  std::unique_ptr<platform::Directory> host;
  if (const platform::Status opened = env.OpenDirectory(dir.wide, &host); !opened.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the host folder cannot be opened: ", dir.wide, ": ",
                     opened.ToString());
    return kResultNotStarted;
  }
  const std::wstring wide_log_dir = dir.wide + L"\\" + CharsToWide(kLogDirName);
  const std::string log_dir = dir.narrow + "\\" + kLogDirName;
  // A log directory that is a link, or no directory, is refused before
  // anything runs. One that is missing is the script's to make.
  platform::FindDataW examined;
  const bool refused = host->ExamineChild(CharsToWide(kLogDirName), &examined, nullptr).ok() &&
                       (!examined.IsDirectory() || examined.IsDirectoryLink());
  if (refused) {
    AMBREL_LOG_ERROR(
        log::kAmbrelSource, "StabilityLog",
        "nothing collected: the log directory is a link or no directory: ", wide_log_dir);
    return kResultNotLocked;
  }
  // The archive as it is before the wait: one that another collection
  // writes meanwhile must not be replaced.
  std::unique_ptr<platform::Directory> first_look = OpenFolder(*host, kLogDirName);
  EarlierArchive earlier(first_look.get(), log_dir);
  // One collection of this account in a host folder at a time, from the
  // script's start to the end of the removal: a second host of the account
  // waits here, and only then is the wait reported. Other accounts do not
  // wait for it. Without the lock the collection goes on.
  const auto waiting = [&stages] { stages.Enter(CollectionStage::kLock); };
  std::unique_ptr<platform::FileLock> lock;
  if (const platform::Status why = env.LockCollection(dir.wide, waiting, &lock); !why.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "collecting without the lock of this account's collections: ", why.ToString());
  }
  earlier.LookAgain();
  stages.Enter(CollectionStage::kScript);
  if (!StartRunExe(script, L".\\log")) return kResultNotStarted;

  stages.Enter(CollectionStage::kArchive);
  // The log folder as the script left it, held from here to the end: the
  // temporary, the syncs, the commit, the marker, the kept archives, the
  // walk and the removal are all relative to it.
  platform::Status why_not_held;
  const std::unique_ptr<platform::Directory> held = OpenFolder(*host, kLogDirName, &why_not_held);
  if (held == nullptr) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the log directory is gone, a link, or on another "
                     "file system: ",
                     wide_log_dir, ": ", why_not_held.ToString());
    return kResultDone;
  }
  LogLeftWorkFolders(*held, log_dir);
  earlier.Reopened(*held);
  const std::string archive = log_dir + "\\" + kArchiveName;
  // The log folder's own entry reaches the disk before anything in it is
  // removed: made by this run or by the script, it could otherwise vanish in
  // a crash with the archive and all that it holds.
  if (const platform::Status synced = host->Sync(nullptr); !synced.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing removed: the host folder cannot be synced: ", synced.ToString());
    events::ArchiveFailed(synced);
    ZipHelper::LogNotOpened(archive, platform::Status());
    return kResultArchiveFailed;
  }
  const std::wstring base = wide_log_dir + L"\\";
  platform::Status why_not_walked;
  std::shared_ptr<platform::Directory> walked = OpenFolder(*held, kLogFolderName, &why_not_walked);
  // A log folder that is there but cannot be opened is no "no logs": it is
  // said, with the reason.
  // No log folder in a log directory of another account: the script leaves
  // its logs only in the collecting account's (another's collection holds
  // it, or its things are in the way).
  const std::string other = walked == nullptr ? env.OtherAccountOwning(wide_log_dir) : "";
  if (walked == nullptr && !other.empty()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "the script left no logs for this account: the log directory ", log_dir,
                     " belongs to ", other,
                     ", whose collection holds it or whose entries could not be moved aside");
  }
  if (walked == nullptr && why_not_walked.kind() != platform::Status::Kind::kNotFound) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog", "the script's logs are in ", log_dir, "\\",
                     kLogFolderName,
                     ", which this account cannot list: ", why_not_walked.ToString());
  }
  const platform::FileId walked_id = walked != nullptr ? walked->Id() : platform::FileId{};
  if (walked != nullptr) zip.AddDir(std::move(walked), base + CharsToWide(kLogFolderName), base);
  ZipHelper::ArchivedFiles archived;
  // From before the new archive takes its place until the removal's last
  // delete, the marker tells any other run that the archive in place may
  // hold the only copy of logs.
  if (!zip.files().empty() && !earlier.BeginRemoval()) {
    ZipHelper::LogNotOpened(archive, platform::Status());
    return kResultArchiveFailed;
  }
  const bool written = zip.ToZip(*held, log_dir, CharsToWide(kArchiveName), earlier.replaceable(),
                                 nullptr, &archived);
  if (!zip.files().empty() && !written) {
    earlier.EndRemoval();
    return kResultArchiveFailed;
  }
  // Only what is safe in the archive goes: a file that did not go in whole,
  // or changed since, stays with the folders that hold it.
  stages.Enter(CollectionStage::kRemoval);
  RemoveDir(*held, CharsToWide(kLogFolderName), walked_id, archived, CharsToWide(log_dir.c_str()));
  earlier.EndRemoval();
  return kResultDone;
}

}  // namespace

std::string ReportWithoutExceptions(std::string (*collection)()) {
  try {
    return collection();
  } catch (...) {
    try {
      return Report().Complete(kResultNotStarted);
    } catch (...) {
      return std::string();
    }
  }
}

std::string RunStabilityLog() {
  const events::Scope events;
  Report report;
  InitUiResources();
  std::uint32_t result = kResultNotAgreed;
  if (ShowNoticeDialog("StabilityLog") == 1) result = Collect();
  return report.Complete(result);
}

}  // namespace ambrel
