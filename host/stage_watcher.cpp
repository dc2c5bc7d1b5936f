#include "stage_watcher.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "host_system.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Often enough for a live line, seldom enough to cost little; a tree that
// takes longer to count is counted less often, so that counting takes at
// most a fifth of the time (20000 files take some 70 ms to count).
constexpr std::chrono::milliseconds kInterval{200};
constexpr int kIdleShare = 4;

// Adds the entry to the tally: a regular file by its size, a directory by
// its count; both by their last write (a directory's changes as entries come
// and go). Links and devices are not counted.
void Count(const fs::directory_entry& entry, const fs::file_status& status, Tally* tally) {
  std::error_code error;
  if (fs::is_regular_file(status)) {
    ++tally->files;
    const std::uintmax_t size = entry.file_size(error);
    if (!error) tally->bytes += size;
  } else if (fs::is_directory(status)) {
    ++tally->directories;
  } else {
    return;
  }
  const fs::file_time_type written = entry.last_write_time(error);
  if (!error) tally->latest = std::max(tally->latest, written);
}

// The tree below the directory `dir`, links not followed, into `tally`.
void CountTree(const fs::path& dir, Tally* tally) {
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    const fs::file_status status = it->symlink_status(status_error);
    if (!status_error) Count(*it, status, tally);
  }
}

void Add(const Tally& part, Tally* whole) {
  whole->files += part.files;
  whole->bytes += part.bytes;
  whole->directories += part.directories;
  whole->latest = std::max(whole->latest, part.latest);
}

}  // namespace

bool IsTemporaryArchive(const fs::path& name) {
  // In the system's own form of names, which names of any characters keep.
  const fs::path::string_type& text = name.native();
  const fs::path::string_type prefix = fs::path(std::string(kArchiveName) + ".").native();
  const fs::path::string_type suffix = fs::path(".tmp").native();
  return text.size() > prefix.size() + suffix.size() && text.starts_with(prefix) &&
         text.ends_with(suffix);
}

LogDirScan ScanLogDir(const fs::path& log_dir, bool deep) {
  LogDirScan scan;
  scan.deep = deep;
  std::error_code error;
  for (fs::directory_iterator it(log_dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path name = it->path().filename();
    std::error_code status_error;
    const fs::file_status status = it->symlink_status(status_error);
    if (status_error || name == fs::path(kHostLogName) || name == fs::path(kLockName)) continue;
    const bool regular = fs::is_regular_file(status);
    std::error_code size_error;
    if (name == fs::path(kArchiveName)) {
      if (!regular) continue;
      std::error_code time_error;
      const FileState state{it->file_size(size_error), it->last_write_time(time_error)};
      if (!size_error && !time_error) scan.archive = state;
      continue;
    }
    if (IsTemporaryArchive(name)) {
      if (regular) scan.temporaries[name] = it->file_size(size_error);
      continue;
    }
    if (!deep) continue;
    Count(*it, status, &scan.logs);
    if (!fs::is_directory(status)) continue;
    Tally below;
    CountTree(it->path(), &below);
    Add(below, &scan.logs);
    if (name == fs::path(kLogFolderName)) scan.folder = below;
  }
  return scan;
}

StageTracker::StageTracker(LogDirScan before) : before_(std::move(before)) {}

bool StageTracker::HasNewTemporary(const LogDirScan& scan) const {
  return std::any_of(scan.temporaries.begin(), scan.temporaries.end(), [this](const auto& entry) {
    return !before_.temporaries.contains(entry.first);
  });
}

void StageTracker::Observe(const LogDirScan& scan, Duration at,
                           std::optional<std::uint64_t> bytes_read) {
  if (scan.deep) {
    last_logs_ = scan.logs;
    last_folder_ = scan.folder;
  }
  const bool writing = HasNewTemporary(scan);
  temporary_size_ = 0;
  for (const auto& [name, size] : scan.temporaries) {
    if (!before_.temporaries.contains(name)) temporary_size_ += size;
  }
  if (scan.archive && scan.archive != before_.archive) archive_replaced_ = true;
  const std::optional<std::uint64_t> read_before = last_read_;
  if (bytes_read) last_read_ = bytes_read;

  if (stage_ == Stage::kWaiting) {
    const bool changed = (scan.deep && scan.logs != before_.logs) || writing || archive_replaced_;
    if (!changed) return;
    script_start_ = at;
    stage_ = Stage::kScript;
  }
  if (stage_ == Stage::kScript) {
    if (writing) {
      archive_start_ = at;
      stage_ = Stage::kArchive;
      // The reads count from the look before: the archive had begun when
      // its temporary was seen.
      read_at_archive_ = read_before ? read_before : bytes_read;
      to_read_ = last_folder_.bytes;
    } else if (archive_replaced_) {
      // Written between two looks.
      archive_start_ = at;
      archive_end_ = at;
      stage_ = Stage::kRemoval;
      return;
    }
  }
  if (stage_ == Stage::kArchive) {
    if (bytes_read && read_at_archive_ && *bytes_read >= *read_at_archive_) {
      read_since_archive_ = *bytes_read - *read_at_archive_;
    }
    if (!writing) {
      archive_end_ = at;
      stage_ = Stage::kRemoval;
    }
  }
}

void StageTracker::End(Duration at) { end_ = at; }

Progress StageTracker::progress(Duration at) const {
  Progress progress;
  progress.stage = stage_;
  if (script_start_) progress.elapsed = std::max(at - *script_start_, Duration{0});
  switch (stage_) {
    case Stage::kWaiting:
      break;
    case Stage::kScript:
      progress.files = last_logs_.files;
      progress.bytes = last_logs_.bytes;
      break;
    case Stage::kArchive:
      progress.bytes_read = read_since_archive_;
      progress.bytes_to_read = to_read_;
      progress.archive_size = temporary_size_;
      break;
    case Stage::kRemoval:
      progress.files = last_folder_.files;
      progress.bytes = last_folder_.bytes;
      break;
  }
  return progress;
}

std::optional<StageTimes> StageTracker::Times() const {
  if (!script_start_ || !end_) return std::nullopt;
  StageTimes times;
  times.script = archive_start_.value_or(*end_) - *script_start_;
  if (archive_start_) times.archive = archive_end_.value_or(*end_) - *archive_start_;
  // Removal follows only an archive that was put in place.
  if (archive_end_ && archive_replaced_) times.removal = *end_ - *archive_end_;
  times.total = *end_ - *script_start_;
  return times;
}

ProgressWatcher::ProgressWatcher(fs::path log_dir, Language language, bool draw)
    : log_dir_(std::move(log_dir)),
      language_(language),
      draw_(draw),
      start_(Clock::now()),
      tracker_(ScanLogDir(log_dir_, true)) {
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

void ProgressWatcher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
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
  const LogDirScan scan = ScanLogDir(log_dir_, tracker_.WantsDeepScan());
  tracker_.Observe(scan, Now(), BytesReadByHost());
  if (draw_ && tracker_.stage() != Stage::kWaiting) {
    Draw(ProgressLine(tracker_.progress(Now()), language_));
  }
}

void ProgressWatcher::Draw(const std::string& text) {
  int columns = TerminalColumns();
  if (columns <= 1) columns = 80;
  // One cell short of the width: a line that fills it would wrap on some
  // terminals, and the next redraw would start a row too low.
  const std::string fitted = FitToColumns(text, columns - 1);
  const int cells = ColumnsOf(fitted);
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

std::optional<StageTimes> ProgressWatcher::Finish() {
  if (!finished_) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    Clear();
    // A last look: what happened since the thread's.
    tracker_.Observe(ScanLogDir(log_dir_, true), Now(), BytesReadByHost());
    tracker_.End(Now());
    finished_ = true;
  }
  return tracker_.Times();
}

}  // namespace host
