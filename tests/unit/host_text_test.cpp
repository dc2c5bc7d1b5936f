// The host's texts: sizes, durations, the progress bar, cutting a line to
// the terminal's width, and the summary in both languages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/stability_log.h"
#include "host_text.h"

#include "ambrel/events.h"

namespace host {
namespace {

using std::chrono::milliseconds;

// Bytes print as a whole number and larger units with one decimal, so the edge lies in the
// rounding: 1024 * 1024 - 1 bytes is 1023.999 KiB, which one decimal would turn into 1024.0, and
// the unit has to move up to give 1.0 MiB. The ull suffixes keep 10 << 20 and 3 << 30 in 64 bits;
// the second would not fit a 32-bit int.
TEST(HostText, SizesTakeTheLargestUnitBelow1024) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},  // not "1024.0 KiB"
      {10ull << 20, "10.0 MiB"},
      {(3ull << 30) / 2, "1.5 GiB"},
  };
  // The byte count is streamed into the failure message, so a broken row can be found in the table
  // without counting.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

// Durations are cut, not rounded: 999 ms is 0.9 s, and 59'999 ms stays 59.9 s where rounding would
// print 60.0 s just before the switch to minutes. The smaller unit is padded to two digits (65'400
// ms is 1 min 05 s), and from an hour on the seconds are dropped: 7'980'000 ms is 133 minutes, so
// 2 h 13 min. A negative time reads as zero.
TEST(HostText, DurationsInTenthsThenMinutesThenHours) {
  struct Case {
    long long ms;
    const char* english;
    const char* chinese;
  } cases[] = {
      {0, "0.0 s", "0.0 秒"},
      {999, "0.9 s", "0.9 秒"},
      {4'250, "4.2 s", "4.2 秒"},
      {59'999, "59.9 s", "59.9 秒"},
      {60'000, "1 min 00 s", "1 分 00 秒"},
      {65'400, "1 min 05 s", "1 分 05 秒"},
      {3'599'999, "59 min 59 s", "59 分 59 秒"},
      {3'600'000, "1 h 00 min", "1 小时 00 分"},
      {7'980'000, "2 h 13 min", "2 小时 13 分"},
      {-5, "0.0 s", "0.0 秒"},
  };
  // Each row is checked in both languages, which must agree on the number and on the point where
  // the unit changes; only the words differ.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(milliseconds(c.ms), Language::kEnglish), c.english) << c.ms;
    EXPECT_EQ(FormatDuration(milliseconds(c.ms), Language::kChinese), c.chinese) << c.ms;
  }
}

// The number of filled cells is rounded down, so a full bar means finished: 99 of 100 over 10
// cells is 9.9 and fills 9. The third argument counts the cells between the brackets, which come
// on top of it.
TEST(HostText, TheBarFillsWithWhatWasDoneAndNeverOverflows) {
  EXPECT_EQ(ProgressBar(0, 100, 10), "[----------]");
  EXPECT_EQ(ProgressBar(50, 100, 10), "[#####-----]");
  EXPECT_EQ(ProgressBar(99, 100, 10), "[#########-]");
  EXPECT_EQ(ProgressBar(100, 100, 10), "[##########]");
  // The count done may pass the total, so the fill is capped at the width; uncapped, 250 of 100
  // would ask for 25 cells out of 10.
  EXPECT_EQ(ProgressBar(250, 100, 10), "[##########]");
  EXPECT_EQ(ProgressBar(0, 0, 4), "[####]");  // nothing to read is all read
}

// Widths are counted in terminal cells, not in bytes or characters. The four Chinese characters
// take 8 cells, and the blank with two letters makes 11.
TEST(HostText, LinesAreCutToTheTerminalsCellsWideCharactersTakingTwo) {
  EXPECT_EQ(ColumnsOf("abc"), 3);
  EXPECT_EQ(ColumnsOf("正在压缩 ab"), 11);
  EXPECT_EQ(FitToColumns("abcdef", 4), "abcd");
  // Five cells hold two wide characters, and a third would need six. The result is then 4 cells
  // wide, so a caller must not expect the cut text to fill the width exactly.
  EXPECT_EQ(FitToColumns("正在压缩", 5), "正在");  // half a character is none
  // One cell and two cells use up the width of 3, so the wide character that ends exactly at the
  // edge is kept and the letter after it is dropped.
  EXPECT_EQ(FitToColumns("a正b", 3), "a正");
  EXPECT_EQ(FitToColumns("short", 80), "short");
  EXPECT_EQ(FitToColumns("é", 1), "é");  // two bytes, one cell
}

// At any width the status line ends at a word: never inside a number and
// its unit, never with a separator left hanging.
TEST(HostText, StatusLinesAreCutAtAWord) {
  // The whole line is 58 cells. It mixes number and unit pairs, commas, a colon and plain words,
  // so each kind of cut has a place to occur; changing its text shifts every width in the table
  // below.
  const std::string line = "Script running: 3 files, 12.0 MiB in the log folder, 4.2 s";
  // The widths sit on either side of each break. At 57 only the final "s" is missing, yet "4.2"
  // goes with it and so does the comma before. At 52 "folder," fits and loses its comma. At 51
  // "folder" would fit by itself, but the comma after it belongs to the word, so the cut falls
  // back to "log"; 14 gives "Script" for the same reason. At 33 a blank follows "MiB", so the
  // exact fit stands.
  const struct {
    int columns;
    std::string fitted;
  } cases[] = {
      {80, line},
      {57, "Script running: 3 files, 12.0 MiB in the log folder"},
      {52, "Script running: 3 files, 12.0 MiB in the log folder"},
      {51, "Script running: 3 files, 12.0 MiB in the log"},
      {33, "Script running: 3 files, 12.0 MiB"},
      {32, "Script running: 3 files"},
      {28, "Script running: 3 files"},
      {22, "Script running"},
      {16, "Script running"},
      {15, "Script running"},
      {14, "Script"},
      {6, "Script"},
      {4, "Scri"},  // not even a word fits
  };
  // The width is printed on failure, since several rows expect the same text and the text alone
  // would not tell them apart.
  for (const auto& c : cases) EXPECT_EQ(FitAtWord(line, c.columns), c.fitted) << c.columns;
  // Every width from 1 to the whole: the cut never splits "12.0 MiB".
  for (int columns = 1; columns <= ColumnsOf(line); ++columns) {
    // The table checks chosen widths, while this loop checks the rules at each one, so a break
    // between two table rows is caught as well.
    const std::string fitted = FitAtWord(line, columns);
    EXPECT_LE(ColumnsOf(fitted), columns);
    EXPECT_FALSE(fitted.ends_with("12.0")) << columns;
    EXPECT_FALSE(fitted.ends_with(",")) << columns;
  }
  // The fullwidth comma ends a word without a blank after it. The text up to the third wide
  // character after "3" is 37 cells and the comma makes 39, so 40 cells reach only the "1" of "1.2
  // KiB"; the size is dropped whole and the comma with it.
  EXPECT_EQ(FitAtWord("收集脚本运行中：日志文件夹中 3 个文件，1.2 KiB，4.2 秒", 40),
            "收集脚本运行中：日志文件夹中 3 个文件");
}

// Only the exact tag zh-CN gives Chinese. The match is case sensitive and does not fall back on
// the language part, so zh-cn, zh and zh-TW give English, as does an empty tag.
TEST(HostText, TheLanguageFollowsTheDialogsRule) {
  EXPECT_EQ(LanguageFor(L"zh-CN"), Language::kChinese);
  for (const wchar_t* other : {L"zh-cn", L"zh-TW", L"en-US", L"", L"zh"}) {
    EXPECT_EQ(LanguageFor(other), Language::kEnglish);
  }
}

// Each stage has its own measure: the script stage shows what has gathered in the folder, the
// archive stage a bar over the bytes read, and the removal stage what is left to delete. Fields
// that a stage does not use stay at their defaults.
TEST(HostText, ProgressLinesSayWhatIsMeasured) {
  Progress script;
  script.stage = Stage::kScript;
  script.elapsed = milliseconds(5'200);
  script.files = 12;
  script.bytes = 3 << 20;
  EXPECT_EQ(ProgressLine(script, Language::kEnglish),
            "Script running: 12 files, 3.0 MiB in the log folder, 5.2 s");
  EXPECT_EQ(ProgressLine(script, Language::kChinese),
            "收集脚本运行中：日志文件夹中 12 个文件，3.0 MiB，5.2 秒");

  Progress archive;
  archive.stage = Stage::kArchive;
  archive.elapsed = milliseconds(8'000);
  archive.bytes_read = 40 << 20;  // the process read more than the folder holds
  archive.bytes_to_read = 10 << 20;
  archive.archive_size = 5 << 20;
  // The amount read is capped before it is printed, not only in the bar: 40 MiB read of 10 MiB
  // shows as 100% and as 10.0 MiB of 10.0 MiB. The bar is 20 cells wide.
  EXPECT_EQ(ProgressLine(archive, Language::kEnglish),
            "Archiving [####################] 100%, 10.0 MiB of 10.0 MiB read, archive 5.0 MiB, "
            "8.0 s");
  // 4 MiB of 10 MiB is 40%, which fills 8 of the 20 cells, so the bar and the percentage have to
  // come from the same ratio.
  archive.bytes_read = 4 << 20;
  EXPECT_EQ(ProgressLine(archive, Language::kChinese),
            "正在压缩 [########------------] 40%，已读 4.0 MiB / 10.0 MiB，压缩包 5.0 MiB，8.0 秒");

  Progress removal;
  removal.stage = Stage::kRemoval;
  // A count of one takes the singular, "1 file left"; the elapsed time was never set and prints as
  // 0.0 s.
  removal.files = 1;
  EXPECT_EQ(ProgressLine(removal, Language::kEnglish),
            "Removing the log folder: 1 file left, 0.0 s");
  // A default Progress has no line of its own, and the result is an empty string rather than a
  // line with zeros.
  EXPECT_EQ(ProgressLine(Progress{}, Language::kEnglish), "");
}

// Each stage time is optional, and one that is absent is left out of the line, not shown as 0.0 s.
// The stages come in the order in which they run: lock, script, archive, removal.
TEST(HostText, StageTimesNameOnlyTheStagesSeen) {
  StageTimes times;
  times.script = milliseconds(5'200);
  times.archive = milliseconds(1'300);
  times.removal = milliseconds(100);
  times.total = milliseconds(6'600);
  EXPECT_EQ(StageTimesLine(times, Language::kEnglish),
            "Stages: script 5.2 s, archive 1.3 s, removal 0.1 s; 6.6 s in all");
  EXPECT_EQ(StageTimesLine(times, Language::kChinese),
            "各阶段用时：脚本 5.2 秒，压缩 1.3 秒，删除 0.1 秒；共 6.6 秒");
  // With two stages gone the line still says 6.6 s in all beside a script time of 5.2 s: the total
  // is its own field and is not summed from the stages named.
  times.archive.reset();
  times.removal.reset();
  EXPECT_EQ(StageTimesLine(times, Language::kEnglish), "Stages: script 5.2 s; 6.6 s in all");
  // A wait for the lock is named from a tenth of a second on.
  times.lock = milliseconds(99);
  EXPECT_EQ(StageTimesLine(times, Language::kEnglish), "Stages: script 5.2 s; 6.6 s in all");
  // From here the lock leads the line, ahead of the script. The total is left at 6.6 s, which
  // again shows that it is printed as given.
  times.lock = milliseconds(1'500);
  EXPECT_EQ(StageTimesLine(times, Language::kEnglish),
            "Stages: lock 1.5 s, script 5.2 s; 6.6 s in all");
  EXPECT_EQ(StageTimesLine(times, Language::kChinese),
            "各阶段用时：等待锁 1.5 秒，脚本 5.2 秒；共 6.6 秒");
  // A run of 60 ms did take time.
  StageTimes quick;
  // A stage keeps to tenths, so 40 ms prints as 0.0 s. The total below a tenth takes hundredths
  // instead, and 60 ms becomes 0.06 s.
  quick.script = milliseconds(40);
  quick.total = milliseconds(60);
  EXPECT_EQ(StageTimesLine(quick, Language::kEnglish), "Stages: script 0.0 s; 0.06 s in all");
  // A wait for the lock that ended without one: no line, rather than an
  // empty one.
  StageTimes locked;
  // 3 ms is under the tenth of a second from which a lock wait is named, and no other stage is
  // set, so there is nothing to list even though a total exists.
  locked.lock = milliseconds(3);
  locked.total = milliseconds(3);
  EXPECT_EQ(StageTimesLine(locked, Language::kEnglish), "");
}

// The outcomes are built by copying one and changing a field or two, so each row of the table
// shows what that field alone adds to the sentence. With a result code other than zero, the
// summary ends in the code in brackets.
TEST(HostText, SummariesSayWhatCameOfTheCall) {
  Outcome collected;
  collected.archive_written = true;
  collected.archive = "/h/log/Stabilitylog.zip";
  collected.archive_size = 2048;
  collected.members = 14;
  // The folder is set here, yet the summary for this outcome does not name it: it is mentioned for
  // a written archive only once folder_kept is true.
  collected.folder = "/h/log/Stabilitylog";
  Outcome kept = collected;
  kept.folder_kept = true;
  kept.files_left_out = 3;
  Outcome unreadable = collected;
  // An unknown member count leaves the count out and keeps the size, so the text never claims 0
  // files for an archive that could not be counted.
  unreadable.members.reset();
  Outcome nothing;
  // No archive was written, but logs remain, so this must not read like the outcome with no logs
  // at all. The summary names the folder and gives no count of the files in it.
  Outcome left_in_folder;
  left_in_folder.folder = "/h/log/Stabilitylog";
  left_in_folder.folder_kept = true;
  left_in_folder.files_left_out = 2;
  Outcome undeletable = collected;
  undeletable.folder_kept = true;
  undeletable.files_archived_kept = 1;
  Outcome busy = undeletable;
  // The reason goes into the English text as it is. The Chinese text puts its own phrase for the
  // kind of failure first and keeps the English reason in brackets, so the error name survives in
  // both.
  busy.removal_reason = "busy (ERROR_SHARING_VIOLATION) deleting app.log";
  Outcome both = undeletable;
  both.files_left_out = 5;
  both.files_archived_kept = 2;
  // When the count was not completed, both numbers become lower bounds: "at least 5" left out and
  // "at least 2" not removed. The files left out are said first.
  both.counted_whole = false;
  Outcome not_locked;
  not_locked.code = ambrel::kResultLogDirRefused;
  not_locked.lock_dir = "/h/log";
  Outcome declined;
  declined.code = ambrel::kResultNotAgreed;
  Outcome not_shown = declined;
  // This has the same result code as a refusal by the user, 28672, so only the flag keeps the
  // summary from saying that the user did not agree.
  not_shown.notice_not_shown = true;
  Outcome not_started;
  not_started.code = ambrel::kResultNotStarted;
  Outcome archive_failed;
  archive_failed.code = ambrel::kResultArchiveFailed;
  archive_failed.folder = "/h/log/Stabilitylog";
  Outcome disk_full = archive_failed;
  disk_full.archive_reason = "disk full (ENOSPC) writing /h/log/Stabilitylog.zip.1a2b.tmp";
  Outcome other_failure = archive_failed;
  other_failure.archive_reason = "failed (EIO) syncing /h/log/Stabilitylog.zip.1a2b.tmp";
  Outcome unknown;
  // A code without a text of its own still gives a sentence with the number in it, so a code that
  // the host does not know is reported rather than hidden.
  unknown.code = 7;
  // Listed files that another collection took before they were read.
  Outcome taken;
  // The values are the folder, the number of files gone, and whether another collection is named
  // as the cause. With false, as in the next outcome, the text says only that the files were gone
  // and blames nobody.
  taken.gone = host::GoneLogs{"/h/log/Stabilitylog", 3, true};
  Outcome one_gone;
  one_gone.gone = host::GoneLogs{"/h/log/Stabilitylog", 1, false};
  // Folders gone before the writer could list them, as it lists each
  // folder on its way down.
  Outcome folders_taken;
  // The fourth value counts folders and adds a clause of its own: 1 file gone before it was read,
  // and 11 folders before they were listed. Left out, as in the rows above, the clause does not
  // appear.
  folders_taken.gone = host::GoneLogs{"/h/log/Stabilitylog", 1, true, 11};
  Outcome partly_taken = collected;
  // Here an archive was written, so the missing files become a remark after the usual sentence
  // instead of replacing it: 14 files are in the archive and 2 are not.
  partly_taken.gone = host::GoneLogs{"/h/log/Stabilitylog", 2, false};

  // The rows refer to the outcomes above instead of copying them, so those must outlive the loop
  // and stay unchanged until it has run; the later variation is made on a copy.
  struct Case {
    const Outcome& outcome;
    const char* english;
    const char* chinese;
  } cases[] = {
      {collected, "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 14 files)",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB，14 个文件）"},
      {taken,
       "Collection done, but no new archive was written: the 3 files that the script left in "
       "/h/log/Stabilitylog were gone before they were read: another collection, which ran at the "
       "same time, archived and removed them",
       "收集已完成，但未写入新的压缩包：脚本留在 /h/log/Stabilitylog 中的 3 "
       "个文件在读取前已不在：同时运行的另一次收集已将其放入它的压缩包并删除"},
      {folders_taken,
       "Collection done, but no new archive was written: the 1 file that the script left in "
       "/h/log/Stabilitylog was gone before it was read, and 11 folders in it before they were "
       "listed: another collection, which ran at the same time, archived and removed them",
       "收集已完成，但未写入新的压缩包：脚本留在 /h/log/Stabilitylog 中的 1 "
       "个文件在读取前已不在，其中 11 "
       "个文件夹在列出前已不在：同时运行的另一次收集已将其放入它的压缩包并删除"},
      {one_gone,
       "Collection done, but no new archive was written: the 1 file that the script left in "
       "/h/log/Stabilitylog was gone before it was read",
       "收集已完成，但未写入新的压缩包：脚本留在 /h/log/Stabilitylog 中的 1 个文件在读取前已不在"},
      {partly_taken,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 14 files); 2 files listed "
       "were gone before they were read, so it does not hold them",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB，14 个文件）；2 "
       "个文件在读取前已不在，未放入其中"},
      {kept,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 14 files), but 3 files stayed "
       "out of it, so the log folder was kept: /h/log/Stabilitylog",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB，14 个文件），但有 3 "
       "个文件未放入压缩包，日志文件夹已保留：/h/log/Stabilitylog"},
      {unreadable, "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB)",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB）"},
      {undeletable,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 14 files), but 1 file in it "
       "could not be removed, so the log folder was kept: /h/log/Stabilitylog",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB，14 个文件），但有 1 "
       "个文件已放入压缩包但未能删除，日志文件夹已保留：/h/log/Stabilitylog"},
      {busy,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 14 files), but 1 file in it "
       "could not be removed (busy (ERROR_SHARING_VIOLATION) deleting app.log), so the log folder "
       "was kept: /h/log/Stabilitylog",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB，14 个文件），但有 1 "
       "个文件已放入压缩包但未能删除，原因：文件正被占用（busy (ERROR_SHARING_VIOLATION) deleting "
       "app.log），日志文件夹已保留：/h/log/Stabilitylog"},
      {both,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 14 files), but at least 5 "
       "files stayed out of it and at least 2 files in it could not be removed, so the log "
       "folder was kept: /h/log/Stabilitylog",
       "稳定性日志已收集：/h/log/Stabilitylog.zip（2.0 KiB，14 个文件），但至少有 5 "
       "个文件未放入压缩包，至少有 2 个文件已放入压缩包但未能删除，日志文件夹已保留：/h/log/"
       "Stabilitylog"},
      {not_locked, "Not collected: the log directory /h/log is a link or no directory (28675)",
       "未收集：日志目录 /h/log 是链接或不是目录（28675）"},
      {nothing, "Collection done, but the script left no logs: no new archive was written",
       "收集已完成，但脚本没有留下日志：未写入新的压缩包"},
      {left_in_folder,
       "Collection done, but no new archive was written; the logs are kept in "
       "/h/log/Stabilitylog",
       "收集已完成，但未写入新的压缩包；日志保留在 /h/log/Stabilitylog"},
      {declined, "Not collected: you did not agree (28672)", "未收集：您没有同意（28672）"},
      {not_shown, "Not collected: the notice could not be shown (28672)",
       "未收集：无法显示告知内容（28672）"},
      {not_started, "Not collected: the collection script could not be started (28673)",
       "未收集：无法启动收集脚本（28673）"},
      {archive_failed,
       "Not archived: the archive could not be written; the logs are kept in "
       "/h/log/Stabilitylog (28674)",
       "未归档：无法写入压缩包；日志保留在 /h/log/Stabilitylog（28674）"},
      {disk_full,
       "Not archived: the archive could not be written: disk full (ENOSPC) writing "
       "/h/log/Stabilitylog.zip.1a2b.tmp; the logs are kept in /h/log/Stabilitylog (28674)",
       "未归档：无法写入压缩包：磁盘已满（disk full (ENOSPC) writing "
       "/h/log/Stabilitylog.zip.1a2b.tmp）；日志保留在 /h/log/Stabilitylog（28674）"},
      {other_failure,
       "Not archived: the archive could not be written: failed (EIO) syncing "
       "/h/log/Stabilitylog.zip.1a2b.tmp; the logs are kept in /h/log/Stabilitylog (28674)",
       "未归档：无法写入压缩包：操作失败（failed (EIO) syncing "
       "/h/log/Stabilitylog.zip.1a2b.tmp）；日志保留在 /h/log/Stabilitylog（28674）"},
      {unknown, "Not collected: result code (7)", "未收集：结果代码（7）"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummaryLine(c.outcome, Language::kEnglish), c.english);
    EXPECT_EQ(SummaryLine(c.outcome, Language::kChinese), c.chinese);
  }
  // Only the count differs from the first row, and it turns "files" into "file".
  Outcome one = collected;
  one.members = 1;
  EXPECT_EQ(SummaryLine(one, Language::kEnglish),
            "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 1 file)");
  // Each kept file with the reason it was kept; a library that did not
  // say kept only archives that may hold the only copy of logs.
  const std::string kept_archive = "/h/log/Stabilitylog-20261225T075501Z.zip";
  // Two rows share this sentence: a library that gives no reason is treated like one that says the
  // file may be the only copy, which is the more careful reading.
  const std::string only_copy =
      "The earlier archive may hold the only copy of some logs; it was not replaced but kept as " +
      kept_archive;
  const std::string only_copy_zh =
      "之前的压缩包可能保存着唯一的日志副本，未被替换，已另存为 " + kept_archive;
  const struct {
    std::uint32_t why;
    std::string english;
    std::string chinese;
  } kept_cases[] = {
      {AMBREL_KEPT_UNSAID, only_copy, only_copy_zh},
      {AMBREL_KEPT_ONLY_COPY, only_copy, only_copy_zh},
      {AMBREL_KEPT_NOT_DELETED,
       "The earlier archive could not be deleted; it was kept as " + kept_archive,
       "之前的压缩包无法删除，已另存为 " + kept_archive},
      {AMBREL_KEPT_NOT_AN_ARCHIVE,
       "A file that is no archive was at the archive's name; it was kept as it was, as " +
           kept_archive,
       "压缩包位置上的文件不是压缩包，已原样另存为 " + kept_archive},
  };
  // The trace names the reason code, since the first two rows expect identical text.
  for (const auto& c : kept_cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(KeptArchiveLine({kept_archive, c.why}, Language::kEnglish), c.english);
    EXPECT_EQ(KeptArchiveLine({kept_archive, c.why}, Language::kChinese), c.chinese);
  }
  // Another account's entries that the script set aside: where, and whose.
  struct AsideCase {
    SetAside aside;
    const char* english;
    const char* chinese;
  };
  // The second row has an empty owner, and the sentence then says "another account" instead of
  // leaving a gap where the name would stand.
  const AsideCase asides[] = {
      {{"/h/log/account-1001-20261225-075501-42", "uid 1001 (bob)"},
       "Another account's logs were set aside: the script moved the entries of uid 1001 (bob) in "
       "the log directory, whole, into /h/log/account-1001-20261225-075501-42, where they stay "
       "private to that account and out of the archive",
       "另一帐户的日志已被移开：脚本已将日志目录中属于 uid 1001 (bob) 的条目整体移入 "
       "/h/log/account-1001-20261225-075501-42，这些条目仍只有该帐户可以访问，未放入压缩包"},
      {{"/h/log/account-1001-x", ""},
       "Another account's logs were set aside: the script moved the entries of another account in "
       "the log directory, whole, into /h/log/account-1001-x, where they stay private to that "
       "account and out of the archive",
       "另一帐户的日志已被移开：脚本已将日志目录中属于另一帐户的条目整体移入 "
       "/h/log/account-1001-x，这些条目仍只有该帐户可以访问，未放入压缩包"},
  };
  for (const AsideCase& c : asides) {
    EXPECT_EQ(SetAsideLine(c.aside, Language::kEnglish), c.english);
    EXPECT_EQ(SetAsideLine(c.aside, Language::kChinese), c.chinese);
  }
}

// Logs that this account could not read are said with their folder and why,
// never as "no logs".
TEST(HostText, SummariesSayWhyTheScriptsLogsWereNotRead) {
  // The outcome's own folder is the same in each row, while the unread logs carry a folder of
  // their own. The rows with /h/log show that the summary names the latter.
  const auto unread = [](std::uint32_t code, std::uint32_t why, std::string folder,
                         std::string account, std::string failure) {
    Outcome outcome;
    outcome.code = code;
    outcome.folder = "/h/log/Stabilitylog";
    outcome.unread = UnreadLogs{why, std::move(folder), std::move(account), std::move(failure)};
    return outcome;
  };
  // The same reason is worded under two codes: with 0 the sentence opens with "Collection done"
  // and carries no number, with the archive failure it opens with "Not archived" and ends in
  // 28674. An empty account leaves out the clause on the owner, and an empty failure leaves no
  // colon behind. In Chinese, the words before the error name choose the phrase: "permission
  // denied", "failed" and "a link" each have their own.
  const struct Case {
    Outcome outcome;
    const char* english;
    const char* chinese;
  } cases[] = {
      {unread(0, AMBREL_UNREAD_NOT_LISTED, "/h/log/Stabilitylog", "",
              "permission denied (EACCES) opening /h/log/Stabilitylog"),
       "Collection done, but no new archive was written: the script's logs are in "
       "/h/log/Stabilitylog, which this account cannot list: permission denied (EACCES) opening "
       "/h/log/Stabilitylog",
       "收集已完成，但未写入新的压缩包：脚本的日志在 /h/log/Stabilitylog "
       "中，但此帐户无法列出其内容：权限不足（permission denied (EACCES) opening "
       "/h/log/Stabilitylog）"},
      {unread(0, AMBREL_UNREAD_NOT_LISTED, "/h/log/Stabilitylog", "uid 1001 (ann)",
              "permission denied (EACCES) opening /h/log/Stabilitylog"),
       "Collection done, but no new archive was written: the script's logs are in "
       "/h/log/Stabilitylog, which this account cannot list: permission denied (EACCES) opening "
       "/h/log/Stabilitylog; it belongs to uid 1001 (ann)",
       "收集已完成，但未写入新的压缩包：脚本的日志在 /h/log/Stabilitylog "
       "中，但此帐户无法列出其内容：权限不足（permission denied (EACCES) opening "
       "/h/log/Stabilitylog）；它属于 uid 1001 (ann)"},
      {unread(0, AMBREL_UNREAD_OTHER_ACCOUNT, "/h/log", "uid 1001 (ann)", ""),
       "Collection done, but no new archive was written: this account's logs could not be left "
       "in /h/log: it belongs to uid 1001 (ann), whose collection holds it or whose entries could "
       "not be moved aside",
       "收集已完成，但未写入新的压缩包：无法将此帐户的日志留在 /h/log 中：它属于 uid 1001 "
       "(ann)，其收集正占用它，或其中的条目无法移开"},
      {unread(0, AMBREL_UNREAD_MOUNT, "/h/log/Stabilitylog", "",
              "failed (EXDEV) opening /h/log/Stabilitylog"),
       "Collection done, but no new archive was written: the logs in /h/log/Stabilitylog are not "
       "read: it is a mount point or on another file system: failed (EXDEV) opening "
       "/h/log/Stabilitylog",
       "收集已完成，但未写入新的压缩包：未读取 /h/log/Stabilitylog "
       "中的日志：它是挂载点或位于其他文件系统上：操作失败（failed (EXDEV) opening "
       "/h/log/Stabilitylog）"},
      {unread(ambrel::kResultArchiveFailed, AMBREL_UNREAD_MOUNT, "/h/log", "",
              "failed (EXDEV) opening /h/log"),
       "Not archived: the logs in /h/log are not read: it is a mount point or on another file "
       "system: failed (EXDEV) opening /h/log (28674)",
       "未归档：未读取 /h/log 中的日志：它是挂载点或位于其他文件系统上：操作失败（failed (EXDEV) "
       "opening /h/log）（28674）"},
      {unread(ambrel::kResultArchiveFailed, AMBREL_UNREAD_LINK, "/h/log", "",
              "a link (ELOOP) opening /h/log"),
       "Not archived: the logs in /h/log are not read: it is a link or no directory: a link "
       "(ELOOP) opening /h/log (28674)",
       "未归档：未读取 /h/log 中的日志：它是链接或不是文件夹：是链接（a link (ELOOP) opening "
       "/h/log）（28674）"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummaryLine(c.outcome, Language::kEnglish), c.english);
    EXPECT_EQ(SummaryLine(c.outcome, Language::kChinese), c.chinese);
  }
}

}  // namespace
}  // namespace host
