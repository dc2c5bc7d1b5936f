// Watching a collection from outside while the library's call blocks. The
// library tells the host where the collection is as each stage begins (the
// host's export ambrel::kStageObserverExport, which hands each stage to
// ReportStage); the host sees besides only the log directory and its own
// read counter, from which it tells how far a stage has come. The status
// line waits for the script to have evidently started (the log directory
// changes: the elevation prompt changes nothing there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ambrel/stability_log.h"
#include "host_text.h"

namespace host {

// The host's own log file, in the log directory.
inline constexpr char kHostLogName[] = "host.log";

// Regular files below a folder, links never followed.
struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t directories = 0;
  std::filesystem::file_time_type latest{};  // the latest write among them

  friend bool operator==(const Tally&, const Tally&) = default;
};

// A file's state, enough to tell that it was replaced or written.
struct FileState {
  std::uint64_t size = 0;
  std::filesystem::file_time_type written{};

  friend bool operator==(const FileState&, const FileState&) = default;
};

// One look at the log directory.
struct LogDirScan {
  bool deep = false;  // the tallies were taken
  // Every file of the log directory but the host's log, the archive and its
  // temporaries; and, of them, those in the log folder.
  Tally logs;
  Tally folder;
  // Temporary archives by name, with their sizes.
  std::map<std::filesystem::path, std::uint64_t> temporaries;
  std::optional<FileState> archive;
};

// Looks at `log_dir`; the tallies only when `deep`.
LogDirScan ScanLogDir(const std::filesystem::path& log_dir, bool deep);
// Whether `name`, an entry of the log directory, is a temporary of the
// archive.
bool IsTemporaryArchive(const std::filesystem::path& name);

// A stage that the library reported, and when (since the watch began).
struct StageBoundary {
  ambrel::CollectionStage stage;
  Duration at;
};

// The stages as the library reports them, and the progress of each as the
// looks tell it; a pure state machine.
class StageTracker {
 public:
  // `before`: a deep scan taken before the call.
  explicit StageTracker(LogDirScan before);

  // The library reported that `boundary.stage` began, with the host's
  // bytes read at that moment.
  void Enter(const StageBoundary& boundary, std::optional<std::uint64_t> bytes_read);
  // Whether the next scan should be deep: not while the archive is written,
  // when the log folder stands still and the archive's reads count.
  bool WantsDeepScan() const { return stage_ != Stage::kArchive; }
  // A scan taken `at`, with the host's bytes read at that moment.
  void Observe(const LogDirScan& scan, Duration at, std::optional<std::uint64_t> bytes_read);

  Stage stage() const { return stage_; }
  // Whether the status line has something to show: a wait for the lock, or
  // a stage once the script has evidently started.
  bool Shown() const;
  Progress progress(Duration at) const;
  // The durations between the boundaries reported; nothing when none was.
  std::optional<StageTimes> Times() const;
  const std::vector<StageBoundary>& boundaries() const { return boundaries_; }

 private:
  std::optional<Duration> Began(ambrel::CollectionStage stage) const;

  LogDirScan before_;
  std::vector<StageBoundary> boundaries_;
  Stage stage_ = Stage::kWaiting;
  bool script_seen_ = false;
  Tally last_logs_;
  Tally last_folder_;
  std::uint64_t temporary_size_ = 0;
  std::optional<std::uint64_t> read_at_archive_;
  std::uint64_t read_since_archive_ = 0;
  std::uint64_t to_read_ = 0;
};

// A thread of the host's that watches the log directory while the call
// blocks and, when `draw`, redraws one status line on standard error. It
// never touches the library's state. While it lives, the stages that the
// library reports (ReportStage) come to it. Finish (or the destructor)
// stops and joins it and clears the line.
class ProgressWatcher {
 public:
  ProgressWatcher(std::filesystem::path log_dir, Language language, bool draw);
  ~ProgressWatcher();
  ProgressWatcher(const ProgressWatcher&) = delete;
  ProgressWatcher& operator=(const ProgressWatcher&) = delete;

  // Stops the thread, takes a last look and returns the durations of the
  // stages, and the boundaries they come from.
  std::pair<std::optional<StageTimes>, std::vector<StageBoundary>> Finish();

  // `stage` (an ambrel::CollectionStage) begins.
  void Enter(std::uint32_t stage);

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  void Look();
  void Draw(const std::string& text);
  void Clear();
  Duration Now() const;

  const std::filesystem::path log_dir_;
  const Language language_;
  const bool draw_;
  const Clock::time_point start_;
  int drawn_columns_ = 0;
  bool finished_ = false;

  std::mutex tracker_mutex_;  // the library's thread reports, this one looks
  StageTracker tracker_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Hands a stage that the library reported to the watcher that lives, if
// one does.
void ReportStage(std::uint32_t stage);

// The boundaries as one line for the host's log file: each stage with the
// milliseconds since the watch began.
std::string BoundariesText(const std::vector<StageBoundary>& boundaries);

}  // namespace host
