// What the host tells a person, in English or Chinese: sizes, durations,
// the status line while the collection runs, the one-line summary and the
// durations of the stages. Pure functions of what they are given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class Language { kEnglish, kChinese };

// The language of the host's texts for the user's locale name, chosen as
// the consent dialog chooses its own.
Language LanguageFor(std::wstring_view locale_name);

using Duration = std::chrono::milliseconds;

// "512 B", "1.5 KiB", "12.0 MiB", "1.2 GiB".
std::string FormatSize(std::uint64_t bytes);
// "4.2 s", "1 min 05 s", "2 h 03 min" (in Chinese "4.2 秒", ...).
std::string FormatDuration(Duration duration, Language language);
// "[#####-----]": `done` of `total`, `width` cells between the brackets;
// full when `total` is 0.
std::string ProgressBar(std::uint64_t done, std::uint64_t total, int width);
// The cells of a terminal that `text` takes, where East Asian wide
// characters take two; and `text` cut to at most `columns` cells.
int ColumnsOf(std::string_view text);
std::string FitToColumns(std::string_view text, int columns);

enum class Stage { kWaiting, kLock, kScript, kArchive, kSync, kRemoval };

// What the status line shows of the stage under way.
struct Progress {
  Stage stage = Stage::kWaiting;
  Duration elapsed{0};      // since the stage began
  std::uint64_t files = 0;  // in the log folder
  std::uint64_t bytes = 0;
  std::uint64_t bytes_read = 0;     // by the archive so far, as the library tells
  std::uint64_t bytes_to_read = 0;  // by the archive in all, as the library tells
  std::uint64_t archive_size = 0;   // written so far
};

// The status line; empty while nothing is under way (kWaiting).
std::string ProgressLine(const Progress& progress, Language language);
// `text` cut to at most `columns` cells at the end of a word, never inside
// a number with its unit ("12.0 MiB", "3 files"); a separator left at the
// end goes too. When even the first word does not fit, it is cut.
std::string FitAtWord(std::string_view text, int columns);

// How long each stage took, between the boundaries that the library
// reported: the wait for the log directory's lock, the script, the
// archive, the removal; and from the first boundary to the end. A stage
// that was not reached has no duration; a wait for the lock shorter than a
// tenth of a second is not named.
struct StageTimes {
  std::optional<Duration> lock;
  std::optional<Duration> script;
  std::optional<Duration> archive;
  std::optional<Duration> removal;
  Duration total{0};
};
std::string StageTimesLine(const StageTimes& times, Language language);

// Why the committed archive could not be read back for its digest.
enum class ReadBackFailure {
  kNone,
  kGone,       // no file at its path
  kNotOpened,  // a file there, but no regular one, or it could not be opened
  kReplaced,   // another file took its place
  kChanged,    // the file committed, but no longer of the size committed
  kNotRead,    // its bytes could not all be read, or not digested
};
// "another file took its place before it was read back", in `language`.
std::string ReadBackFailureText(ReadBackFailure failure, Language language);

// The logs that the script left and that this account could not read, as
// the library told it (AMBREL_EVENT_LOGS_UNREAD).
struct UnreadLogs {
  std::uint32_t why = 0;  // AMBREL_UNREAD_*
  std::string folder;     // where they are, or would be
  std::string account;    // the other account in the way, when there is one
  std::string failure;    // the system's reason, when it gave one
};
// "the script's logs are in D/log/Stabilitylog, which this account cannot
// list: permission denied (EACCES) ...", in `language`.
std::string UnreadLogsText(const UnreadLogs& unread, Language language);

// A file at the archive's name that a call kept beside the new archive,
// under the name `path`, and why (AMBREL_KEPT_*; AMBREL_KEPT_UNSAID from a
// library that did not say).
struct KeptArchive {
  std::string path;
  std::uint32_t why = 0;
  bool operator==(const KeptArchive&) const = default;
};

// A folder in which the script set another account's entries aside, as the
// library told it (AMBREL_EVENT_SET_ASIDE).
struct SetAside {
  std::string folder;   // its path
  std::string account;  // whose it is; empty when the library could not tell
};
// Said after the summary for each such folder: that another account's logs
// were moved aside, where, and that they stay that account's alone.
std::string SetAsideLine(const SetAside& aside, Language language);

// The files of the log folder that were gone when the archive came to read
// them, as the library told it (AMBREL_EVENT_LOGS_GONE).
struct GoneLogs {
  std::string folder;
  std::uint64_t files = 0;
  // No new archive, and another collection's took the earlier one's place.
  bool archived_elsewhere = false;
  // Folders in it that were gone before they could be listed.
  std::uint64_t folders = 0;
};

// What came of one call, as the report and the library's events tell it.
struct Outcome {
  std::uint32_t code = 0;
  bool notice_not_shown = false;  // the library told that it could not be shown
  // The library told what the call did (its events reached the host);
  // otherwise nothing is known of the archive.
  bool told = true;
  bool archive_written = false;  // a new archive is in place
  std::string archive;           // its path
  std::uint64_t archive_size = 0;
  std::optional<std::uint64_t> members;  // nothing when it cannot be read
  std::string sha256;                    // of the archive read back; empty when not read
  ReadBackFailure no_digest = ReadBackFailure::kNone;  // why there is no sha256
  std::string folder;                                  // the log folder's path
  bool folder_kept = false;                            // the log folder is still there
  // Of the files still in the log folder: those that the new archive does
  // not hold as they are, and those that it holds but that stayed on disk;
  // each "at least" when some of the folder could not be counted.
  std::uint64_t files_left_out = 0;
  std::uint64_t files_archived_kept = 0;
  bool counted_whole = true;
  std::string lock_dir;  // the log directory, for a collection that could not lock it
  // Why the archive could not be written, as the library told it ("disk
  // full (ENOSPC) writing ..."); empty when it did not say.
  std::string archive_reason;
  // Why files in the archive could not be removed, as the library told
  // it; empty when it did not say.
  std::string removal_reason;
  // The first file that stayed out of the archive, and why ("its path is
  // longer than ...: /x/y"); empty when none did.
  std::string left_out_reason;
  // The files at the archive's name that this call kept beside the new
  // one.
  std::vector<KeptArchive> kept_archives;
  // Why the script's logs could not be read; nothing when they could.
  std::optional<UnreadLogs> unread;
  // The folders in which this call's script set another account's entries
  // aside.
  std::vector<SetAside> set_aside;
  // Listed files that were gone before they were read; nothing when none.
  std::optional<GoneLogs> gone;
};

std::string SummaryLine(const Outcome& outcome, Language language);
// Said after the summary for each file that the call kept beside the new
// archive under a name of its own, rather than replace it, with the reason:
// an archive that may hold the only copy of logs that an interrupted
// removal, or another host's collection, deleted; the earlier archive that
// could not be deleted; or a file that is no archive, kept as it was.
std::string KeptArchiveLine(const KeptArchive& kept, Language language);
// Put before the library's log lines of a call that did not go well;
// `log_file` is empty when no log file is written.
std::string LogLinesHeading(const std::string& log_file, Language language);

}  // namespace host
