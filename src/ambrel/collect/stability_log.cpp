// The export StabilityLog: consent, the collection script, the archive, the
// removal of the log folder, and the report.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "collect/stability_log.h"

#include "ambrel/stability_log.h"
#include "collect/commit.h"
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

// Why a folder of the logs that could not be opened cannot be read, as the
// host is told it: a mount (another file system), a link or no directory,
// or no right to list it.
std::uint32_t UnreadFor(const platform::Status& why) {
  switch (why.kind()) {
    case platform::Status::Kind::kPermissionDenied:
      return AMBREL_UNREAD_NOT_LISTED;
    case platform::Status::Kind::kIsALink:
    case platform::Status::Kind::kNotADirectory:
      return AMBREL_UNREAD_LINK;
    default:
      break;
  }
  // The walk's own refusal of another mount.
  if (why.code() == "EXDEV" || why.code() == "ERROR_NOT_SAME_DEVICE") return AMBREL_UNREAD_MOUNT;
  return AMBREL_UNREAD_NOT_LISTED;
}

// The same in words.
const char* UnreadWords(std::uint32_t unread) {
  switch (unread) {
    case AMBREL_UNREAD_MOUNT:
      return "it is a mount point or on another file system";
    case AMBREL_UNREAD_LINK:
      return "it is a link or no directory";
    default:
      return "this account cannot list it";
  }
}

// The host folder and its collection script's path, when both can be
// used: every path of the collection starts from the host folder's own
// name, in full, as a narrow spelling that names another folder (the ANSI
// code page's best fit) must never reach a file operation or the elevated
// start. False, said in one line, when they cannot; nothing then needs the
// user's consent.
bool NameHostFolder(HostFolder* dir, std::wstring* script) {
  platform::Env& env = platform::CurrentEnv();
  *dir = GetHostFolder();
  if (dir->wide.empty()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the host folder cannot be named (", dir->why,
                     "): ", env.WideExecutablePath());
    return false;
  }
  *script = dir->wide + L"\\" + CharsToWide(kScriptPath);
  if (script->size() >= env.MaxPath()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "nothing collected: the host folder cannot be named (its collection "
                     "script's path is longer than the elevated start takes, ",
                     script->size(), " characters): ", dir->wide);
    return false;
  }
  return true;
}

// Runs the script `script` of the host folder `dir` and archives what it
// left; the user has agreed.
std::uint32_t Collect(const HostFolder& dir, const std::wstring& script, CollectionStage* reached) {
  const StageReport stages(reached);
  ZipHelper zip;
  platform::Env& env = platform::CurrentEnv();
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
    return kResultLogDirRefused;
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
  if (const platform::Status why = env.LockCollection(*host, waiting, &lock); !why.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "collecting without the lock of this account's collections: ", why.ToString());
  }
  earlier.LookAgain();
  // The folders in which an earlier run's script set another account's
  // entries aside: those of this run's are told after it.
  const std::vector<std::wstring> set_aside_before = SetAsideFolders(first_look.get());
  stages.Enter(CollectionStage::kScript);
  if (!StartRunExe(script, L".\\log")) return kResultNotStarted;

  stages.Enter(CollectionStage::kArchive);
  // The log folder as the script left it, held from here to the end: the
  // temporary, the syncs, the commit, the marker, the kept archives, the
  // walk and the removal are all relative to it.
  platform::Status why_not_held;
  const std::unique_ptr<platform::Directory> held = OpenFolder(*host, kLogDirName, &why_not_held);
  if (held == nullptr) {
    // Gone, the script left no logs. Anything else in its place (a link, no
    // directory, another file system) may hide the logs it left: nothing
    // is archived or removed, and the report says so.
    const bool gone = why_not_held.kind() == platform::Status::Kind::kNotFound;
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     gone ? "nothing collected: the log directory is gone after the script: "
                          : "nothing archived: after the script the log directory is a link, no "
                            "directory, or on another file system: ",
                     wide_log_dir, ": ", why_not_held.ToString());
    if (gone) return kResultDone;
    const std::uint32_t unread = UnreadFor(why_not_held);
    events::LogsUnread(log_dir, unread, "", UnreadWords(unread), why_not_held);
    events::ArchiveFailed(why_not_held);
    return kResultArchiveFailed;
  }
  LogLeftWorkFolders(*held, log_dir);
  TellSetAside(*held, set_aside_before, log_dir, wide_log_dir);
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
  // said, with the reason. But a log directory of another account after the
  // script is that account's collection's (it holds it, and the script left
  // it alone), or its entries could not be moved aside: the script left no
  // logs of this account there, and a log folder found in it is that
  // collection's. So is a log folder of another account while another
  // run's removal is under way in the log directory. Either way that is
  // said, never that this account cannot list a folder that is not its own.
  std::string other = walked == nullptr ? env.OtherAccountOwning(wide_log_dir) : "";
  std::string other_folder = log_dir;
  const bool listed =
      walked != nullptr || why_not_walked.kind() == platform::Status::Kind::kNotFound;
  // Whose log folder it is, when another account's is in the way.
  const std::string owner =
      listed ? "" : env.OtherAccountOwning(wide_log_dir + L"\\" + CharsToWide(kLogFolderName));
  if (other.empty() && !owner.empty() && earlier.AnotherRunLive()) {
    other = owner;
    other_folder = log_dir + "\\" + kLogFolderName;
  }
  if (!other.empty()) {
    const std::string whose =
        std::string(other_folder == log_dir ? "log directory " : "log folder ") + other_folder +
        " belongs to " + other +
        ", whose collection holds it or whose entries could not be moved aside";
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog",
                     "the script left no logs for this account: the ", whose);
    events::LogsUnread(other_folder, AMBREL_UNREAD_OTHER_ACCOUNT, other, "the " + whose,
                       platform::Status());
  } else if (!listed) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog", "the script's logs are in ", log_dir, "\\",
                     kLogFolderName,
                     ", which this account cannot list: ", why_not_walked.ToString(),
                     owner.empty() ? "" : "; it belongs to ", owner);
    const std::uint32_t unread = UnreadFor(why_not_walked);
    events::LogsUnread(log_dir + "\\" + kLogFolderName, unread, owner, UnreadWords(unread),
                       why_not_walked);
  }
  const platform::FileId walked_id = walked != nullptr ? walked->Id() : platform::FileId{};
  if (walked != nullptr) {
    zip.AddDirAsWritten(std::move(walked), base + CharsToWide(kLogFolderName), base);
  }
  ZipHelper::ArchivedFiles archived;
  // From before the new archive takes its place until the removal's last
  // delete, the marker tells any other run that the archive in place may
  // hold the only copy of logs.
  if (zip.HasFiles() && !earlier.BeginRemoval()) {
    ZipHelper::LogNotOpened(archive, platform::Status());
    return kResultArchiveFailed;
  }
  const bool written = WriteArchive(zip, *held, log_dir, wide_log_dir, CharsToWide(kArchiveName),
                                    earlier.replaceable(), earlier.names(), nullptr, &archived);
  // Listed files that were gone when the archive came to read them: another
  // collection of this account, which may run at the same time when the
  // lock cannot be had, archived and removed them meanwhile, or another
  // program removed them. Nothing of them is left to archive.
  if (zip.gone() > 0 || zip.gone_folders() > 0) {
    const bool elsewhere = !written && earlier.ArchiveReplaced();
    AMBREL_LOG_ERROR(
        log::kAmbrelSource, "StabilityLog", zip.gone(), " of the ", zip.listed_files(),
        " files listed in ", log_dir, "\\", kLogFolderName, ", and ", zip.gone_folders(),
        " folders in it, were gone before the archive read them",
        elsewhere ? "; the archive in place is another collection's, written meanwhile" : "");
    events::LogsGone(log_dir + "\\" + kLogFolderName, zip.gone(), zip.gone_folders(), elsewhere);
  }
  if (zip.HasFiles() && !written) {
    earlier.EndRemoval();
    // No failure when nothing of this run's logs was left to archive.
    return zip.gone() == zip.listed_files() ? kResultDone : kResultArchiveFailed;
  }
  // Only what is safe in the archive goes: a file that did not go in whole,
  // or changed since, stays with the folders that hold it.
  stages.Enter(CollectionStage::kRemoval);
  RemoveDir(*held, CharsToWide(kLogFolderName), walked_id, archived, CharsToWide(log_dir.c_str()));
  earlier.EndRemoval();
  // Kept archives that another archive holds in full go.
  RemoveCopiedKeptArchives(*held, log_dir);
  return kResultDone;
}

}  // namespace

namespace {

// Where a collection that began `reached` last was, in the words of a log
// line.
const char* StagePlace(CollectionStage reached) {
  switch (reached) {
    case CollectionStage::kLock:
      return "in the wait for the lock";
    case CollectionStage::kScript:
      return "in the collection script";
    case CollectionStage::kArchive:
      return "in the archive";
    case CollectionStage::kRemoval:
      return "in the removal";
    case CollectionStage::kEnd:
      break;
  }
  return "before the collection script";
}

// Logs the exception being handled, which broke `reached`.
void LogException(CollectionStage reached) {
  std::string what = "an exception";
  try {
    throw;
  } catch (const std::exception& exception) {
    what = std::string("an exception (") + exception.what() + ")";
  } catch (...) {
  }
  AMBREL_LOG_ERROR(log::kAmbrelSource, "StabilityLog", "the collection ended on ", what, " ",
                   StagePlace(reached));
}

}  // namespace

std::string ReportWithoutExceptions(std::string (*collection)(CollectionStage* reached)) {
  CollectionStage reached = CollectionStage::kEnd;  // none begun
  try {
    return collection(&reached);
  } catch (...) {
    const bool archiving =
        reached == CollectionStage::kArchive || reached == CollectionStage::kRemoval;
    try {
      LogException(reached);
    } catch (...) {
    }
    try {
      return Report().Complete(archiving ? kResultArchiveFailed : kResultNotStarted);
    } catch (...) {
      return std::string();
    }
  }
}

std::string RunStabilityLog(CollectionStage* reached) {
  const events::Scope events;
  Report report;
  InitUiResources();
  HostFolder dir;
  std::wstring script;
  if (!NameHostFolder(&dir, &script)) return report.Complete(kResultNotStarted);
  std::uint32_t result = kResultNotAgreed;
  if (ShowNoticeDialog("StabilityLog") == 1) result = Collect(dir, script, reached);
  return report.Complete(result);
}

}  // namespace ambrel
