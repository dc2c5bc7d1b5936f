/*
 * Follows a collection while the library's call blocks, from two sources: events that arrive
 * through ReportEvent, and repeated scans of the log directory made by a thread of the watcher's
 * own. Both feed one StageTracker, guarded by tracker_mutex_, which turns them into the status
 * line while the call runs and into stage durations afterwards. A first deep scan, taken in the
 * constructor, is the baseline against which later scans show that the script has begun. Finish
 * ends the watch: it cuts off the events, stops and joins the thread, clears the line and hands
 * over the result.
 */
#include "stage_watcher.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "host_system.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using ambrel::CollectionStage;

// Often enough for a live line, seldom enough to cost little; a tree that
// takes longer to count is counted less often, so that counting takes at
// most a fifth of the time (20000 files take some 70 ms to count).
constexpr std::chrono::milliseconds kInterval{200};
// The wait after a look is at least this many times the look's own length. A look of 70 ms is
// followed by 280 ms of waiting, one of 10 ms by the 200 ms of kInterval.
constexpr int kIdleShare = 4;
// A line whose time alone has changed is drawn again this often.
constexpr std::chrono::seconds kTimeOnlyInterval{1};

// The tree below the directory `dir`, links not followed, into `tally`:
// regular files by their sizes, directories by their count, both by their
// last write (a directory's changes as entries come and go).
void CountTree(const fs::path& dir, Tally* tally) {
  WalkTree(dir, [tally](const TreeEntry& entry) {
    if (entry.directory) {
      ++tally->directories;
    } else {
      ++tally->files;
      tally->bytes += entry.size;
    }
    tally->latest = std::max(tally->latest, entry.written);
  });
}

void Add(const Tally& part, Tally* whole) {
  whole->files += part.files;
  whole->bytes += part.bytes;
  whole->directories += part.directories;
  whole->latest = std::max(whole->latest, part.latest);
}

// The watcher that the library's reports go to.
std::mutex reported_mutex;
// Guarded by reported_mutex, which ReportEvent holds throughout its call to Take. Once Finish has
// cleared this pointer, no event can still be on its way into that watcher.
ProgressWatcher* reported_to = nullptr;

// AMBREL_STAGE_SYNC is compared as a number before the switch because it is no case of the
// CollectionStage switch. Enter and Times treat it the same way.
const char* StageName(CollectionStage stage) {
  if (static_cast<std::uint32_t>(stage) == AMBREL_STAGE_SYNC) return "sync";
  switch (stage) {
    case CollectionStage::kLock:
      return "lock";
    case CollectionStage::kScript:
      return "script";
    case CollectionStage::kArchive:
      return "archive";
    case CollectionStage::kRemoval:
      return "removal";
    case CollectionStage::kEnd:
      return "end";
  }
  return "?";
}

}  // namespace

bool IsTemporaryArchive(const fs::path& name) {
  // In the system's own form of names, which names of any characters keep.
  return ambrel::IsTemporaryOf<fs::path::value_type>(name.native(),
                                                     fs::path(ambrel::kArchiveName).native());
}

// An entry whose status cannot be read is skipped, and an error of the iteration itself ends the
// scan with what was gathered so far; a directory that cannot be opened gives an empty scan.
// Temporaries and the archive are noted in shallow scans too.
LogDirScan ScanLogDir(const fs::path& log_dir, bool deep) {
  LogDirScan scan;
  scan.deep = deep;
  std::error_code error;
  for (fs::directory_iterator it(log_dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path name = it->path().filename();
    std::error_code status_error;
    const fs::file_status status = it->symlink_status(status_error);
    // The host's log is left out, as the host's own writing would otherwise change the tallies and
    // pass for a sign of the script.
    if (status_error || name == fs::path(kHostLogName)) continue;
    const bool regular = fs::is_regular_file(status);
    std::error_code size_error;
    if (name == fs::path(ambrel::kArchiveName)) {
      if (!regular) continue;
      std::error_code time_error;
      const FileState state{it->file_size(size_error), it->last_write_time(time_error)};
      // Stored only when both size and time were read, so that a half-read state is never compared
      // with the baseline.
      if (!size_error && !time_error) scan.archive = state;
      continue;
    }
    if (IsTemporaryArchive(name)) {
      if (regular) scan.temporaries[name] = it->file_size(size_error);
      continue;
    }
    if (!deep) continue;
    if (!regular && !fs::is_directory(status)) continue;
    Tally own;
    if (regular) {
      own.files = 1;
      own.bytes = it->file_size(size_error);
    } else {
      own.directories = 1;
    }
    std::error_code time_error;
    const fs::file_time_type written = it->last_write_time(time_error);
    if (!time_error) own.latest = written;
    // An entry counts itself first and then, if it is a directory, what lies below it. The log
    // folder is thus one of the directories in `logs`, but not in `folder`, which holds only its
    // contents.
    Add(own, &scan.logs);
    if (!fs::is_directory(status)) continue;
    Tally below;
    CountTree(it->path(), &below);
    Add(below, &scan.logs);
    if (name == fs::path(ambrel::kLogFolderName)) scan.folder = below;
  }
  return scan;
}

StageTracker::StageTracker(LogDirScan before, bool prompt_on_terminal)
    : before_(std::move(before)), prompt_on_terminal_(prompt_on_terminal) {}

void StageTracker::Enter(const StageBoundary& boundary) {
  boundaries_.push_back(boundary);
  stage_began_ = boundary.at;
  if (static_cast<std::uint32_t>(boundary.stage) == AMBREL_STAGE_SYNC) {
    stage_ = Stage::kSync;
    return;
  }
  switch (boundary.stage) {
    case CollectionStage::kLock:
      stage_ = Stage::kLock;
      break;
    case CollectionStage::kScript:
      stage_ = Stage::kScript;
      break;
    case CollectionStage::kArchive:
      stage_ = Stage::kArchive;
      // Asks for one deep scan, through WantsDeepScan, although scans are otherwise shallow in
      // this stage; Observe drops the request once it has the total.
      total_wanted_ = true;
      break;
    case CollectionStage::kRemoval:
      stage_ = Stage::kRemoval;
      break;
    case CollectionStage::kEnd:
      stage_ = Stage::kWaiting;
      break;
  }
}

void StageTracker::Read(std::uint64_t done, std::uint64_t total) {
  read_ = done;
  to_read_ = total;
}

void StageTracker::Observe(const LogDirScan& scan, Duration) {
  if (scan.deep) {
    last_logs_ = scan.logs;
    last_folder_ = scan.folder;
    if (total_wanted_ && stage_ == Stage::kArchive) {
      folder_total_ = scan.folder.bytes;
      total_wanted_ = false;
    }
  }
  temporary_size_ = 0;
  bool new_temporary = false;
  for (const auto& [name, size] : scan.temporaries) {
    // A temporary that was there before the call is a leftover, so neither its size nor its
    // presence counts for this run.
    if (before_.temporaries.contains(name)) continue;
    temporary_size_ += size;
    new_temporary = true;
  }
  // Once set, this stays set. The tallies are compared only after a deep scan, since a shallow one
  // leaves them at zero and would always seem to differ from a baseline with files in it.
  if (stage_ != Stage::kWaiting && stage_ != Stage::kLock && !script_seen_) {
    script_seen_ = (scan.deep && scan.logs != before_.logs) || new_temporary ||
                   (scan.archive && scan.archive != before_.archive);
  }
}

bool StageTracker::Shown() const {
  switch (stage_) {
    case Stage::kWaiting:
      return false;
    case Stage::kScript:
      return script_seen_ || !prompt_on_terminal_;
    default:
      return true;
  }
}

std::optional<Duration> StageTracker::Began(CollectionStage stage) const {
  for (const StageBoundary& boundary : boundaries_) {
    if (boundary.stage == stage) return boundary.at;
  }
  return std::nullopt;
}

Progress StageTracker::progress(Duration at) const {
  Progress progress;
  progress.stage = stage_;
  progress.elapsed = std::max(at - stage_began_, Duration{0});
  switch (stage_) {
    case Stage::kWaiting:
    case Stage::kLock:
    case Stage::kSync:
      break;
    case Stage::kScript:
      progress.files = last_logs_.files;
      progress.bytes = last_logs_.bytes;
      break;
    case Stage::kArchive:
      progress.bytes_read = read_;
      // The library's total wins; the host's own count stands in while that is 0, and is itself 0
      // until the deep scan has been observed.
      progress.bytes_to_read = to_read_ != 0 ? to_read_ : folder_total_;
      progress.archive_size = temporary_size_;
      break;
    case Stage::kRemoval:
      progress.files = last_folder_.files;
      progress.bytes = last_folder_.bytes;
      break;
  }
  return progress;
}

// With lock at 10 ms, script at 50, archive at 1000, sync at 1800, removal at 2000 and end at
// 2300, this gives lock 40, script 950, archive 800 + 200 = 1000, removal 300 and total 2290.
std::optional<StageTimes> StageTracker::Times() const {
  if (boundaries_.empty()) return std::nullopt;
  StageTimes times;
  // Without a reported end the last boundary serves as the end, so the last stage gets a length of
  // zero.
  const Duration end = Began(CollectionStage::kEnd).value_or(boundaries_.back().at);
  // Each stage lasts until the next one that was reported.
  const auto until_next = [this, end](std::size_t index) {
    return index + 1 < boundaries_.size() ? boundaries_[index + 1].at : end;
  };
  for (std::size_t i = 0; i < boundaries_.size(); ++i) {
    const Duration length = until_next(i) - boundaries_[i].at;
    switch (boundaries_[i].stage) {
      case CollectionStage::kLock:
        times.lock = length;
        break;
      case CollectionStage::kScript:
        times.script = length;
        break;
      case CollectionStage::kArchive:
        times.archive = length;
        break;
      default:
        // The sync is part of the archive.
        if (static_cast<std::uint32_t>(boundaries_[i].stage) == AMBREL_STAGE_SYNC) {
          times.archive = times.archive.value_or(Duration{0}) + length;
        }
        break;
      case CollectionStage::kRemoval:
        times.removal = length;
        break;
      case CollectionStage::kEnd:
        break;
    }
  }
  times.total = end - boundaries_.front().at;
  return times;
}

// The baseline scan runs while the members are initialised, before events or the thread can reach
// the tracker; it reads log_dir_, which must therefore stay declared ahead of tracker_. If the
// thread cannot start, events are still recorded and Finish still returns them.
ProgressWatcher::ProgressWatcher(fs::path log_dir, Language language, bool draw,
                                 bool prompt_on_terminal)
    : log_dir_(std::move(log_dir)),
      language_(language),
      draw_(draw),
      start_(Clock::now()),
      tracker_(ScanLogDir(log_dir_, true), prompt_on_terminal) {
  {
    const std::lock_guard<std::mutex> lock(reported_mutex);
    reported_to = this;
  }
  // Without a thread of its own the host only shows nothing meanwhile.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
  }
}

ProgressWatcher::~ProgressWatcher() { Finish(); }

Duration ProgressWatcher::Now() const {
  return std::chrono::duration_cast<Duration>(Clock::now() - start_);
}

void ProgressWatcher::Take(const CallEvent& event) {
  // Taken before the lock, so that waiting for the other thread does not shift the boundary.
  const Duration at = Now();
  const std::lock_guard<std::mutex> lock(tracker_mutex_);
  switch (event.kind) {
    case AMBREL_EVENT_STAGE:
      // The range is checked before the cast. A stage number outside it leaves the tracker alone,
      // but the event still reaches record_.
      if (event.stage >= AMBREL_STAGE_LOCK && event.stage <= AMBREL_STAGE_SYNC) {
        tracker_.Enter(StageBoundary{static_cast<CollectionStage>(event.stage), at});
      }
      break;
    case AMBREL_EVENT_PROGRESS:
      tracker_.Read(event.done, event.total);
      break;
    default:
      break;
  }
  record_.Take(event);
}

void ProgressWatcher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Released during the look, so that Finish can set stop_ meanwhile. A notification sent then
    // is not lost, because the wait tests stop_ before it sleeps.
    lock.unlock();
    const Clock::time_point began = Clock::now();
    Look();
    const Clock::duration took = Clock::now() - began;
    lock.lock();
    wake_.wait_for(lock, std::max<Clock::duration>(kInterval, kIdleShare * took),
                   [this] { return stop_; });
  }
}

void ProgressWatcher::Look() {
  bool deep = false;
  {
    const std::lock_guard<std::mutex> lock(tracker_mutex_);
    deep = tracker_.WantsDeepScan();
  }
  // Scanned without tracker_mutex_: counting a large tree must not hold up the library's thread in
  // Take.
  const LogDirScan scan = ScanLogDir(log_dir_, deep);
  std::string line;
  std::string without_time;
  {
    const std::lock_guard<std::mutex> lock(tracker_mutex_);
    tracker_.Observe(scan, Now());
    if (tracker_.Shown()) {
      Progress progress = tracker_.progress(Now());
      line = ProgressLine(progress, language_);
      // The same line with its time at zero serves as the key that tells whether anything else has
      // changed.
      progress.elapsed = Duration{0};
      without_time = ProgressLine(progress, language_);
    }
  }
  if (!draw_ || line.empty()) return;
  // What changed is drawn at once; the time alone, every second.
  const Clock::time_point now = Clock::now();
  if (without_time == drawn_without_time_ && now - drawn_at_ < kTimeOnlyInterval) return;
  Draw(line);
  drawn_without_time_ = without_time;
  drawn_at_ = now;
}

void ProgressWatcher::Draw(const std::string& text) {
  int columns = TerminalColumns();
  if (columns <= 1) columns = 80;
  // One cell short of the width: a line that fills it would wrap on some
  // terminals, and the next redraw would start a row too low.
  const std::string fitted = FitAtWord(text, columns - 1);
  const int cells = ColumnsOf(fitted);
  // Spaces cover what a longer line left behind: after 40 cells, a line of 32 is followed by 8
  // spaces.
  WriteToStandardError(
      "\r" + fitted +
      std::string(static_cast<std::size_t>(std::max(drawn_columns_ - cells, 0)), ' '));
  drawn_columns_ = cells;
}

void ProgressWatcher::Clear() {
  if (drawn_columns_ == 0) return;
  WriteToStandardError("\r" + std::string(static_cast<std::size_t>(drawn_columns_), ' ') + "\r");
  drawn_columns_ = 0;
}

// Events are cut off first, then the thread is joined, and only then is the line cleared, since
// until the join the thread may still draw. Further calls, such as the destructor's, skip all this
// and just return the result again.
WatchResult ProgressWatcher::Finish() {
  if (!finished_) {
    {
      const std::lock_guard<std::mutex> lock(reported_mutex);
      if (reported_to == this) reported_to = nullptr;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Set under mutex_, or the thread could test stop_, miss the notification and sleep out its
      // whole interval.
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    Clear();
    finished_ = true;
  }
  const std::lock_guard<std::mutex> lock(tracker_mutex_);
  return {tracker_.Times(), tracker_.boundaries(), record_};
}

// Take runs under reported_mutex, so a watcher being destroyed waits in Finish until the event is
// delivered. The locks are taken in the order reported_mutex, then tracker_mutex_.
void ReportEvent(const AmbrelEvent* event) {
  if (event == nullptr || !AMBREL_EVENT_HAS(event, kind)) return;
  const CallEvent copy = CopyEvent(*event);
  const std::lock_guard<std::mutex> lock(reported_mutex);
  if (reported_to != nullptr) reported_to->Take(copy);
}

// Gives, for instance, "lock 0 ms, script 52 ms", and an empty string when nothing was reported.
std::string BoundariesText(const std::vector<StageBoundary>& boundaries) {
  std::string text;
  for (const StageBoundary& boundary : boundaries) {
    if (!text.empty()) text += ", ";
    text +=
        std::string(StageName(boundary.stage)) + " " + std::to_string(boundary.at.count()) + " ms";
  }
  return text;
}

}  // namespace host
