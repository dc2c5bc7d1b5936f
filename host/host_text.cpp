/*
 * Words what the host shows its user, in English or Chinese: the status line while a collection
 * runs, then the summary, the stage times and the notes on kept archives and set-aside logs. The
 * functions keep no state; each builds its text from the values passed in and a Language, which
 * LanguageFor derives from the locale name. Small helpers for counts, sizes, durations and reasons
 * are shared, so that the same fact reads alike in each sentence. Lines are built without regard
 * to the terminal's width; FitToColumns and FitAtWord shorten a text by the cells it takes, not by
 * its bytes.
 */
#include "host_text.h"
#include "common/user_locale.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"
#include "common/terminal_cells.h"
#include "common/utf8.h"

namespace host {
namespace {

bool Chinese(Language language) { return language == Language::kChinese; }

// "1 file", "12 files"; "12 个文件".
std::string Files(std::uint64_t count, Language language) {
  const std::string number = std::to_string(count);
  if (Chinese(language)) return number + " 个文件";
  return number + (count == 1 ? " file" : " files");
}

// The English form brings its own leading space and the Chinese one its full-width brackets, so
// callers append it directly to a sentence: code 3 gives " (3)" or "（3）".
std::string Code(std::uint32_t code, Language language) {
  const std::string number = std::to_string(code);
  return Chinese(language) ? "（" + number + "）" : " (" + number + ")";
}

// The separator goes in only once there is text before it, so one part alone comes back unchanged
// and no parts give an empty string.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// A reason in the words of the user's language: the library's text, with
// the kind that it begins with said in Chinese before it.
std::string Reason(const std::string& reason, Language language) {
  if (!Chinese(language)) return reason;
  // The English kinds must match the beginnings of the library's reasons letter for letter; a
  // reason that begins with none of them gets the general wording after the loop.
  static const std::pair<const char*, const char*> kKinds[] = {
      {"disk full", "磁盘已满"},
      {"file too large", "文件过大"},
      {"permission denied", "权限不足"},
      {"read-only volume", "卷为只读"},
      {"busy", "文件正被占用"},
      {"not found", "找不到文件或文件夹"},
      {"already exists", "已存在同名项"},
      {"not a directory", "不是文件夹"},
      {"a link", "是链接"},
  };
  for (const auto& [english, chinese] : kKinds) {
    const std::string_view kind = english;
    // The space after the kind is required, so a longer word that merely starts like "busy" does
    // not match, nor does a kind with nothing after it. "disk full (28)" becomes "磁盘已满（disk full
    // (28)）", with the original text kept for support.
    if (reason.starts_with(kind) && reason.size() > kind.size() && reason[kind.size()] == ' ') {
      return std::string(chinese) + "（" + reason + "）";
    }
  }
  return "操作失败（" + reason + "）";
}

// What follows a new archive when the log folder stayed: the files that
// it does not hold, and those that it holds but that stayed on disk.
std::string KeptFolder(const Outcome& outcome, Language language) {
  const bool zh = Chinese(language);
  std::vector<std::string> parts;
  // When the removal could not list everything, the count is a lower bound and is worded "at
  // least".
  const auto counted = [&](std::uint64_t count) {
    return zh ? (outcome.counted_whole ? "有 " : "至少有 ") + Files(count, language)
              : (outcome.counted_whole ? "" : "at least ") + Files(count, language);
  };
  if (outcome.files_left_out == 0 && outcome.files_archived_kept == 0) {
    // No file stayed: a folder, or something that is no file, did.
    const std::string why = outcome.removal_reason.empty()
                                ? std::string()
                                : (zh ? "，原因：" + Reason(outcome.removal_reason, language)
                                      : " (" + outcome.removal_reason + ")");
    if (zh) return "，但日志文件夹未能删除" + why + "，已保留：" + outcome.folder;
    return ", but the log folder could not be removed" + why +
           ", so it was kept: " + outcome.folder;
  }
  // Both groups can be present at once, each with its own reason: left_out_reason for files
  // outside the archive, removal_reason for files inside it.
  if (outcome.files_left_out > 0) {
    const std::string files = counted(outcome.files_left_out);
    std::string why;
    if (!outcome.left_out_reason.empty()) {
      why = zh ? "（" + outcome.left_out_reason + "）" : " (" + outcome.left_out_reason + ")";
    }
    parts.push_back(zh ? files + "未放入压缩包" + why : files + " stayed out of it" + why);
  }
  if (outcome.files_archived_kept > 0) {
    const std::string files = counted(outcome.files_archived_kept);
    std::string why;
    if (!outcome.removal_reason.empty()) {
      why = zh ? "，原因：" + Reason(outcome.removal_reason, language)
               : " (" + outcome.removal_reason + ")";
    }
    parts.push_back(zh ? files + "已放入压缩包但未能删除" + why
                       : files + " in it could not be removed" + why);
  }
  // With 2 files left out, 1 archived file kept, a whole count and no reasons, the English reads
  // ", but 2 files stayed out of it and 1 file in it could not be removed, so the log folder was
  // kept: " and the folder. It starts with a comma because SummaryLine appends it to a finished
  // sentence.
  if (zh) return "，但" + Joined(parts, "，") + "，日志文件夹已保留：" + outcome.folder;
  return ", but " + Joined(parts, " and ") + ", so the log folder was kept: " + outcome.folder;
}

// "the 12 files that the script left in D/log/Stabilitylog were gone
// before they were read: ...", in `language`.
// With folders that were gone before they were listed, "the 1 file ... was
// gone before it was read, and 11 folders in it before they were listed".
std::string GoneText(const GoneLogs& gone, Language language) {
  const std::string folders = std::to_string(gone.folders);
  if (Chinese(language)) {
    return "脚本留在 " + gone.folder + " 中的 " + Files(gone.files, language) + "在读取前已不在" +
           (gone.folders == 0 ? "" : "，其中 " + folders + " 个文件夹在列出前已不在") +
           (gone.archived_elsewhere ? "：同时运行的另一次收集已将其放入它的压缩包并删除" : "");
  }
  // Chooses "it" or "them" at the end of the sentence, so folders count too: 1 file with 11
  // folders is still "them", although the verb for the file alone is "was".
  const bool one = gone.files == 1 && gone.folders == 0;
  return "the " + Files(gone.files, language) + " that the script left in " + gone.folder +
         (gone.files == 1 ? " was gone before it was read" : " were gone before they were read") +
         (gone.folders == 0 ? ""
                            : ", and " + folders +
                                  (gone.folders == 1 ? " folder in it before it was listed"
                                                     : " folders in it before they were listed")) +
         (!gone.archived_elsewhere ? ""
          : one ? ": another collection, which ran at the same time, archived and removed it"
                : ": another collection, which ran at the same time, archived and removed them");
}

}  // namespace

// The choice of language is left to the shared user_locale code; its answer "zh-CN" gives Chinese,
// and any other answer gives English.
Language LanguageFor(std::wstring_view locale_name) {
  return std::wstring_view(user_locale::DisplayLanguage(locale_name)) == L"zh-CN"
             ? Language::kChinese
             : Language::kEnglish;
}

std::string FormatSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Starts in KiB, which is why unit 0 is KiB and plain bytes were returned above. 1536 bytes give
  // "1.5 KiB", and 1048575 bytes, which are 1023.999 KiB, give "1.0 MiB". TiB is the last unit, so
  // larger values simply grow in it.
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // One decimal, so a value that would print as 1024.0 takes the next unit.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatDuration(Duration duration, Language language) {
  // The count is taken as milliseconds, and a negative duration is shown as zero.
  const long long ms = std::max<long long>(duration.count(), 0);
  const bool zh = Chinese(language);
  char text[64];
  // Below a minute it shows tenths, below an hour minutes and seconds, then hours and minutes.
  // What is smaller is cut off, not rounded: 59999 ms is "59.9 s", 60000 ms is "1 min 00 s" and
  // 3725000 ms is "1 h 02 min".
  if (ms < 60'000) {
    // Tenths, rounded down, so that a stage never looks longer than it was.
    std::snprintf(text, sizeof text, "%lld.%lld %s", ms / 1000, ms / 100 % 10, zh ? "秒" : "s");
  } else if (ms < 3'600'000) {
    std::snprintf(text, sizeof text, zh ? "%lld 分 %02lld 秒" : "%lld min %02lld s", ms / 60'000,
                  ms / 1000 % 60);
  } else {
    std::snprintf(text, sizeof text, zh ? "%lld 小时 %02lld 分" : "%lld h %02lld min",
                  ms / 3'600'000, ms / 60'000 % 60);
  }
  return text;
}

std::string ProgressBar(std::uint64_t done, std::uint64_t total, int width) {
  // At least one cell, so that a zero or negative width cannot give the strings below a negative
  // length.
  width = std::max(width, 1);
  // A total of 0 counts as finished, which also avoids dividing by zero, and a done beyond the
  // total is capped at a full bar.
  const double share =
      total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  // Rounded down, so that 99 of 100 in a width of 20 gives 19 marks and one dash, not a bar that
  // looks finished.
  const int filled = static_cast<int>(share * width);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '-') + "]";
}

namespace {

// The bytes of `text` that fit in `columns` cells, and the cells they take.
std::pair<std::size_t, int> Fitting(std::string_view text, int columns) {
  // Walks whole characters and stops before the first that would not fit, so the byte count
  // returned never splits a decoded character. With 3 columns and characters 2 cells wide, one
  // character fits and 2 cells are used. A character of width 0 is still taken when the columns
  // are full, so it stays with the one before it.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  int used = 0;
  while (at < text.size()) {
    char32_t c = 0;
    std::size_t length = utf8::DecodeOne(bytes + at, text.size() - at, &c);
    // Taking one byte here also keeps the loop moving; with a length of 0 it would never end.
    if (length == 0) length = 1, c = U'?';  // a stray byte takes one cell
    const int cells = terminal_cells::CharWidth(c);
    if (used + cells > columns) break;
    used += cells;
    at += length;
  }
  return {at, used};
}

}  // namespace

int ColumnsOf(std::string_view text) {
  // The largest int serves as "no limit", so the whole text is measured by the same rules that cut
  // it.
  return Fitting(text, std::numeric_limits<int>::max()).second;
}

// Cuts wherever the columns end, even inside a word. The result may take fewer cells than asked
// for when a wide character would cross the edge.
std::string FitToColumns(std::string_view text, int columns) {
  return std::string(text.substr(0, Fitting(text, columns).first));
}

std::string FitAtWord(std::string_view text, int columns) {
  const std::size_t fits = Fitting(text, columns).first;
  // A text that fits whole is returned untouched, with any separator at its end; trimming is for
  // cut texts.
  if (fits == text.size()) return std::string(text);
  // A break at a space after anything but a digit (a number keeps its
  // unit), or after a full-width comma.
  std::size_t cut = std::string_view::npos;
  // Keeps the last break found. It starts at 1 because it looks at the byte before, and runs up to
  // fits itself, because a space just past the fitting part means that its last word is complete.
  // "Removing 12 files" in 12 columns gives "Removing": the space after 12 is no break, so the
  // number is not left without its noun.
  for (std::size_t at = 1; at <= fits; ++at) {
    const bool space =
        at < text.size() && text[at] == ' ' && !(text[at - 1] >= '0' && text[at - 1] <= '9');
    const bool comma = text.substr(0, at).ends_with("，");
    if (space || comma) cut = at;
  }
  // Without any break, a cut inside a word is better than an empty line.
  if (cut == std::string_view::npos || cut == 0) return std::string(text.substr(0, fits));
  std::string_view kept = text.substr(0, cut);
  // No separator at the end.
  for (bool trimmed = true; trimmed;) {
    // Runs again after each removal, since separators can follow one another, as in a comma before
    // a space. The size test above each removal keeps at least one byte, so a text of separators
    // alone does not become empty.
    trimmed = false;
    for (std::string_view end : {" ", ",", ":", ";", "，", "：", "；"}) {
      if (kept.size() > end.size() && kept.ends_with(end)) {
        kept.remove_suffix(end.size());
        trimmed = true;
      }
    }
  }
  return std::string(kept);
}

// Gives one line for the stage under way, not yet fitted to a width. Each stage reads its own
// fields of Progress: files and bytes while the script runs, the byte counts and archive size
// while archiving, and files as what is left during the removal.
std::string ProgressLine(const Progress& progress, Language language) {
  const bool zh = Chinese(language);
  const std::string elapsed = FormatDuration(progress.elapsed, language);
  switch (progress.stage) {
    // An empty line means that there is nothing to show yet.
    case Stage::kWaiting:
      return {};
    case Stage::kLock:
      if (zh) return "等待中：此用户在此文件夹中的另一次收集正在进行，" + elapsed;
      return "Waiting: another collection of this user in this folder is running, " + elapsed;
    case Stage::kScript:
      if (zh) {
        return "收集脚本运行中：日志文件夹中 " + Files(progress.files, language) + "，" +
               FormatSize(progress.bytes) + "，" + elapsed;
      }
      return "Script running: " + Files(progress.files, language) + ", " +
             FormatSize(progress.bytes) + " in the log folder, " + elapsed;
    case Stage::kArchive: {
      const std::uint64_t total = progress.bytes_to_read;
      // Without this branch, an unknown total would be taken for a finished one and shown as 100%.
      if (total == 0 && progress.bytes_read > 0) {
        // The total is not known yet: what was read, without a bar.
        if (zh) {
          return "正在压缩：已读 " + FormatSize(progress.bytes_read) + "，压缩包 " +
                 FormatSize(progress.archive_size) + "，" + elapsed;
        }
        return "Archiving: " + FormatSize(progress.bytes_read) + " read, archive " +
               FormatSize(progress.archive_size) + ", " + elapsed;
      }
      // Capped, because more may be read than the total foresaw; otherwise the percentage could
      // pass 100 and the line could say more read than there is. 3 MiB of 4 MiB gives 75% and 15
      // of the bar's 20 marks.
      const std::uint64_t read = std::min(progress.bytes_read, total);
      const std::uint64_t percent = total == 0 ? 100 : read * 100 / total;
      const std::string bar = ProgressBar(read, total, 20) + " " + std::to_string(percent) + "%";
      if (zh) {
        return "正在压缩 " + bar + "，已读 " + FormatSize(read) + " / " + FormatSize(total) +
               "，压缩包 " + FormatSize(progress.archive_size) + "，" + elapsed;
      }
      return "Archiving " + bar + ", " + FormatSize(read) + " of " + FormatSize(total) +
             " read, archive " + FormatSize(progress.archive_size) + ", " + elapsed;
    }
    case Stage::kSync:
      if (zh) return "正在确保压缩包已写入磁盘，" + elapsed;
      return "Making sure the archive is on the disk, " + elapsed;
    case Stage::kRemoval:
      if (zh) {
        return "正在删除日志文件夹：还剩 " + Files(progress.files, language) + "，" + elapsed;
      }
      return "Removing the log folder: " + Files(progress.files, language) + " left, " + elapsed;
  }
  return {};
}

std::string StageTimesLine(const StageTimes& times, Language language) {
  const bool zh = Chinese(language);
  std::vector<std::string> parts;
  // A wait for the lock under 100 ms is left out, since it would print as "0.0 s" and tell the
  // user nothing.
  const std::optional<Duration> lock =
      times.lock && *times.lock >= Duration{100} ? times.lock : std::nullopt;
  // The pairs refer to the durations instead of copying them, so lock has to be a named variable
  // that outlives the loop below. The order here is the order printed, and a stage that did not
  // run has no value and is skipped.
  const std::pair<const std::optional<Duration>&, const char*> stages[] = {
      {lock, zh ? "等待锁 " : "lock "},
      {times.script, zh ? "脚本 " : "script "},
      {times.archive, zh ? "压缩 " : "archive "},
      {times.removal, zh ? "删除 " : "removal "},
  };
  for (const auto& [duration, name] : stages) {
    if (duration) parts.push_back(name + FormatDuration(*duration, language));
  }
  // Nothing ran: no line.
  if (parts.empty()) return {};
  // Hundredths below a tenth, so that a short run is not said to take no
  // time.
  const long long ms = times.total.count();
  std::string total = FormatDuration(times.total, language);
  // 45 ms would otherwise be "0.0 s"; here it becomes "0.04 s". A negative total is left to
  // FormatDuration, which shows it as zero.
  if (ms >= 0 && ms < 100) {
    char text[32];
    std::snprintf(text, sizeof text, "0.%02lld %s", ms / 10, zh ? "秒" : "s");
    total = text;
  }
  if (zh) return "各阶段用时：" + Joined(parts, "，") + "；共 " + total;
  return "Stages: " + Joined(parts, ", ") + "; " + total + " in all";
}

std::string SummaryLine(const Outcome& outcome, Language language) {
  const bool zh = Chinese(language);
  const std::string code = Code(outcome.code, language);
  // The code decides first, then the facts refine it. Within kResultDone the order of the tests
  // matters: each of the first ones rules out a cause that a later, more general sentence would
  // state wrongly.
  switch (outcome.code) {
    case ambrel::kResultDone: {
      // No event came, so the absence of an archive proves nothing, and the line must not claim
      // that the script left no logs.
      if (!outcome.archive_written && !outcome.told) {
        if (zh) return "收集已完成；归档情况未知：程序库没有告知本程序";
        return "Collection done; what was archived is not known: the library told this host "
               "nothing";
      }
      // Tested before the files that were gone: logs that could not be read are the reason to tell
      // when both were recorded.
      if (!outcome.archive_written && outcome.unread) {
        if (zh)
          return "收集已完成，但未写入新的压缩包：" + UnreadLogsText(*outcome.unread, language);
        return "Collection done, but no new archive was written: " +
               UnreadLogsText(*outcome.unread, language);
      }
      if (!outcome.archive_written && outcome.gone) {
        if (zh) return "收集已完成，但未写入新的压缩包：" + GoneText(*outcome.gone, language);
        return "Collection done, but no new archive was written: " +
               GoneText(*outcome.gone, language);
      }
      if (!outcome.archive_written) {
        // Logs are on disk, or may be because the listing was not whole, so the user is pointed to
        // the folder. Otherwise the script is said to have left none.
        if (outcome.folder_kept && (outcome.files_left_out > 0 || !outcome.counted_whole)) {
          if (zh) return "收集已完成，但未写入新的压缩包；日志保留在 " + outcome.folder;
          return "Collection done, but no new archive was written; the logs are kept in " +
                 outcome.folder;
        }
        if (zh) return "收集已完成，但脚本没有留下日志：未写入新的压缩包";
        return "Collection done, but the script left no logs: no new archive was written";
      }
      // The parts in brackets grow with what is known: size, then the member count, then the
      // digest or the reason for its absence, as in "1.5 KiB, 3 files, SHA-256 ...".
      std::string details = FormatSize(outcome.archive_size);
      if (outcome.members) details += (zh ? "，" : ", ") + Files(*outcome.members, language);
      if (!outcome.sha256.empty()) details += (zh ? "，SHA-256 " : ", SHA-256 ") + outcome.sha256;
      if (outcome.no_digest != ReadBackFailure::kNone) {
        details += (zh ? "；未取得 SHA-256：" : "; SHA-256 not taken: ") +
                   ReadBackFailureText(outcome.no_digest, language);
      }
      std::string line = zh ? "稳定性日志已收集：" + outcome.archive + "（" + details + "）"
                            : "Stability logs collected: " + outcome.archive + " (" + details + ")";
      // An archive was written although some listed files had vanished, so the line says that they
      // are missing from it.
      if (outcome.gone) {
        line += zh ? "；" + Files(outcome.gone->files, language) + "在读取前已不在，未放入其中"
                   : "; " + Files(outcome.gone->files, language) +
                         " listed were gone before they were read, so it does not hold them";
      }
      if (outcome.folder_kept) line += KeptFolder(outcome, language);
      return line;
    }
    case ambrel::kResultNotAgreed:
      // The library uses one code for both cases; the event about the notice tells a refusal from
      // a notice that the user never saw.
      if (outcome.notice_not_shown) {
        return (zh ? "未收集：无法显示告知内容" : "Not collected: the notice could not be shown") +
               code;
      }
      return (zh ? "未收集：您没有同意" : "Not collected: you did not agree") + code;
    case ambrel::kResultNotStarted:
      return (zh ? "未收集：无法启动收集脚本"
                 : "Not collected: the collection script could not be started") +
             code;
    case ambrel::kResultLogDirRefused:
      if (zh) return "未收集：日志目录 " + outcome.lock_dir + " 是链接或不是目录" + code;
      return "Not collected: the log directory " + outcome.lock_dir + " is a link or no directory" +
             code;
    case ambrel::kResultArchiveFailed: {
      // Nothing was archived of logs that could not be read.
      if (outcome.unread) {
        // Replaces the usual ending that the logs are kept in outcome.folder, since the unread
        // text names the folder concerned and its own cause.
        return (zh ? "未归档：" : "Not archived: ") + UnreadLogsText(*outcome.unread, language) +
               code;
      }
      const std::string why = outcome.archive_reason.empty()
                                  ? std::string()
                                  : (zh ? "：" : ": ") + Reason(outcome.archive_reason, language);
      if (zh) return "未归档：无法写入压缩包" + why + "；日志保留在 " + outcome.folder + code;
      return "Not archived: the archive could not be written" + why + "; the logs are kept in " +
             outcome.folder + code;
    }
    default:
      return (zh ? "未收集：结果代码" : "Not collected: result code") + code;
  }
}

// Gives a clause without a full stop, because SummaryLine puts it after a colon and may add the
// code behind it. The system's reason, when there is one, comes last in the cases of the switch;
// the general wording adds the owner after it.
std::string UnreadLogsText(const UnreadLogs& unread, Language language) {
  const bool zh = Chinese(language);
  const std::string why = unread.failure.empty()
                              ? std::string()
                              : (zh ? "：" : ": ") + Reason(unread.failure, language);
  switch (unread.why) {
    case AMBREL_UNREAD_OTHER_ACCOUNT:
      if (zh) {
        return "无法将此帐户的日志留在 " + unread.folder + " 中：它属于 " + unread.account +
               "，其收集正占用它，或其中的条目无法移开" + why;
      }
      return "this account's logs could not be left in " + unread.folder + ": it belongs to " +
             unread.account +
             ", whose collection holds it or whose entries could not be moved aside" + why;
    case AMBREL_UNREAD_MOUNT:
      if (zh) return "未读取 " + unread.folder + " 中的日志：它是挂载点或位于其他文件系统上" + why;
      return "the logs in " + unread.folder +
             " are not read: it is a mount point or on another file system" + why;
    case AMBREL_UNREAD_LINK:
      if (zh) return "未读取 " + unread.folder + " 中的日志：它是链接或不是文件夹" + why;
      return "the logs in " + unread.folder + " are not read: it is a link or no directory" + why;
    // Kinds without a sentence of their own, AMBREL_UNREAD_NONE and later ones among them, get the
    // general wording below.
    default:
      break;
  }
  // The other account whose folder it is, when the library named one.
  const std::string owner = unread.account.empty() ? std::string()
                            : zh                   ? "；它属于 " + unread.account
                                                   : "; it belongs to " + unread.account;
  if (zh) return "脚本的日志在 " + unread.folder + " 中，但此帐户无法列出其内容" + why + owner;
  return "the script's logs are in " + unread.folder + ", which this account cannot list" + why +
         owner;
}

std::string ReadBackFailureText(ReadBackFailure failure, Language language) {
  const bool zh = Chinese(language);
  // Without a default label, a compiler can warn when a new failure has no text here. kNone gives
  // an empty string; SummaryLine tests for it first and does not ask.
  switch (failure) {
    case ReadBackFailure::kNone:
      break;
    case ReadBackFailure::kGone:
      return zh ? "读回时它已不在" : "it was gone when it was read back";
    case ReadBackFailure::kNotOpened:
      return zh ? "无法打开它" : "it could not be opened";
    case ReadBackFailure::kReplaced:
      return zh ? "读回前已被另一个文件取代"
                : "another file took its place before it was read back";
    case ReadBackFailure::kChanged:
      return zh ? "读回前它已被改动" : "it changed before it was read back";
    case ReadBackFailure::kNotRead:
      return zh ? "无法读取它" : "it could not be read";
  }
  return {};
}

std::string KeptArchiveLine(const KeptArchive& kept, Language language) {
  const bool zh = Chinese(language);
  switch (kept.why) {
    case AMBREL_KEPT_NOT_DELETED:
      if (zh) return "之前的压缩包无法删除，已另存为 " + kept.path;
      return "The earlier archive could not be deleted; it was kept as " + kept.path;
    case AMBREL_KEPT_NOT_AN_ARCHIVE:
      if (zh) return "压缩包位置上的文件不是压缩包，已原样另存为 " + kept.path;
      return "A file that is no archive was at the archive's name; it was kept as it was, as " +
             kept.path;
    // AMBREL_KEPT_UNSAID and unknown reasons share the careful wording below, which tells the user
    // not to count on another copy of the logs.
    default:
      break;
  }
  if (zh) return "之前的压缩包可能保存着唯一的日志副本，未被替换，已另存为 " + kept.path;
  return "The earlier archive may hold the only copy of some logs; it was not replaced but kept "
         "as " +
         kept.path;
}

std::string SetAsideLine(const SetAside& aside, Language language) {
  if (Chinese(language)) {
    // Chinese text has no spaces between words, so they are added around a named account only, to
    // set it off from the characters beside it.
    const std::string whose = aside.account.empty() ? "另一帐户" : " " + aside.account + " ";
    return "另一帐户的日志已被移开：脚本已将日志目录中属于" + whose + "的条目整体移入 " +
           aside.folder + "，这些条目仍只有该帐户可以访问，未放入压缩包";
  }
  const std::string whose = aside.account.empty() ? "another account" : aside.account;
  return "Another account's logs were set aside: the script moved the entries of " + whose +
         " in the log directory, whole, into " + aside.folder +
         ", where they stay private to that account and out of the archive";
}

std::string LogLinesHeading(const std::string& log_file, Language language) {
  // An empty name means that there is no log file to point to, so the heading does not claim that
  // the lines were also written to one.
  if (log_file.empty()) return Chinese(language) ? "本次调用的日志：" : "Log lines of this call:";
  if (Chinese(language)) return "本次调用的日志（也已写入 " + log_file + "）：";
  return "Log lines of this call (also in " + log_file + "):";
}

}  // namespace host
