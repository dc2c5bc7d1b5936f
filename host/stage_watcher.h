// Watching a collection while the library's call blocks. The library tells
// the host what it does through events (the host's export
// AMBREL_EVENT_OBSERVER_EXPORT, which hands each event to ReportEvent): the
// stages, the archive's reads, what stayed and why. The host looks besides
// at the log directory, for what the script has written so far and what is
// left to remove. Where an elevation prompt may take the terminal, the
// status line waits for the script to have evidently started (the log
// directory changes: the prompt changes nothing there).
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

#include "ambrel/events.h"
#include "ambrel/stability_log.h"
#include "call_events.h"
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

// A stage that the library reported, and when (since the watch began):
// a CollectionStage, or AMBREL_STAGE_SYNC within the archive.
struct StageBoundary {
  ambrel::CollectionStage stage;
  Duration at;
};

// The stages as the library reports them, and the progress of each as its
// events and the looks tell it; a pure state machine.
class StageTracker {
 public:
  // `before`: a deep scan taken before the call; `prompt_on_terminal`: the
  // script's start may ask for elevation on the terminal.
  explicit StageTracker(LogDirScan before, bool prompt_on_terminal = false);

  // The library reported that `boundary.stage` began.
  void Enter(const StageBoundary& boundary);
  // The library told that the archive has read `done` bytes of `total`
  // (0 when it does not know: a listing without sizes).
  void Read(std::uint64_t done, std::uint64_t total);
  // Whether the next scan should be deep: not while the archive is written,
  // when the log folder stands still.
  bool WantsDeepScan() const {
    return total_wanted_ || (stage_ != Stage::kArchive && stage_ != Stage::kSync);
  }
  // A scan taken `at`.
  void Observe(const LogDirScan& scan, Duration at);

  Stage stage() const { return stage_; }
  // Whether the status line has something to show: any stage, but the
  // script's only once it has evidently started when a prompt may be up.
  bool Shown() const;
  Progress progress(Duration at) const;
  // The durations between the boundaries reported; nothing when none was.
  std::optional<StageTimes> Times() const;
  const std::vector<StageBoundary>& boundaries() const { return boundaries_; }

 private:
  std::optional<Duration> Began(ambrel::CollectionStage stage) const;

  LogDirScan before_;
  bool prompt_on_terminal_;
  std::vector<StageBoundary> boundaries_;
  Stage stage_ = Stage::kWaiting;
  Duration stage_began_{0};
  bool script_seen_ = false;
  Tally last_logs_;
  Tally last_folder_;
  std::uint64_t temporary_size_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t to_read_ = 0;  // as the library tells; 0 when it cannot
  // The log folder's bytes, counted once the archive began (the script has
  // ended: the folder stands still), when the library tells no total.
  bool total_wanted_ = false;
  std::uint64_t folder_total_ = 0;
};

// What a watch gathered: the stages' durations, the boundaries they come
// from, and the rest of the library's events.
struct WatchResult {
  std::optional<StageTimes> times;
  std::vector<StageBoundary> boundaries;
  CallRecord record;
};

// A thread of the host's that watches the log directory while the call
// blocks and, when `draw`, redraws one status line on standard error. It
// never touches the library's state. While it lives, the events that the
// library reports (ReportEvent) come to it. Finish (or the destructor)
// stops and joins it and clears the line.
class ProgressWatcher {
 public:
  ProgressWatcher(std::filesystem::path log_dir, Language language, bool draw,
                  bool prompt_on_terminal);
  ~ProgressWatcher();
  ProgressWatcher(const ProgressWatcher&) = delete;
  ProgressWatcher& operator=(const ProgressWatcher&) = delete;

  // Stops the thread and returns what the watch gathered.
  WatchResult Finish();

  // The library tells `event`.
  void Take(const CallEvent& event);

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
  std::string drawn_without_time_;  // the line drawn last, its time left out
  Clock::time_point drawn_at_{};
  bool finished_ = false;

  std::mutex tracker_mutex_;  // the library's thread reports, this one looks
  StageTracker tracker_;
  CallRecord record_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Hands an event that the library reported to the watcher that lives, if
// one does.
void ReportEvent(const AmbrelEvent* event);

// The boundaries as one line for the host's log file: each stage with the
// milliseconds since the watch began.
std::string BoundariesText(const std::vector<StageBoundary>& boundaries);

}  // namespace host
