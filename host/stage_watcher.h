// Watching a collection from outside while the library's call blocks: the
// host sees only the log directory and its own read counter, and tells the
// stages from them. The script has evidently started once the log directory
// changes (the consent dialog and the elevation prompt change nothing
// there); the archive is being written while a new temporary archive
// (<archive>.<hex>.tmp) is there; the log folder is being removed once the
// archive is in place.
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

#include "host_text.h"

namespace host {

// Names in the log directory.
inline constexpr char kHostLogName[] = "host.log";
inline constexpr char kArchiveName[] = "Stabilitylog.zip";
inline constexpr char kLogFolderName[] = "Stabilitylog";
inline constexpr char kLockName[] = "Stabilitylog.lock";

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
  // Every file of the log directory but the host's log, the archive, its
  // temporaries and the lock; and, of them, those in the log folder.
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

// The stages, told from successive scans; a pure state machine.
class StageTracker {
 public:
  // `before`: a deep scan taken before the call.
  explicit StageTracker(LogDirScan before);

  // Whether the next scan should be deep: not while the archive is written,
  // when the log folder stands still and the archive's reads count.
  bool WantsDeepScan() const { return stage_ != Stage::kArchive; }
  // A scan taken `at` (since the call began), with the host's bytes read
  // at that moment.
  void Observe(const LogDirScan& scan, Duration at, std::optional<std::uint64_t> bytes_read);
  // The call returned `at`.
  void End(Duration at);

  Stage stage() const { return stage_; }
  Progress progress(Duration at) const;
  // The durations seen; nothing when the script was never seen to start.
  std::optional<StageTimes> Times() const;

 private:
  bool HasNewTemporary(const LogDirScan& scan) const;

  LogDirScan before_;
  Stage stage_ = Stage::kWaiting;
  Tally last_logs_;
  Tally last_folder_;
  std::uint64_t temporary_size_ = 0;
  bool archive_replaced_ = false;
  std::optional<std::uint64_t> last_read_;
  std::optional<std::uint64_t> read_at_archive_;
  std::uint64_t read_since_archive_ = 0;
  std::uint64_t to_read_ = 0;
  std::optional<Duration> script_start_;
  std::optional<Duration> archive_start_;
  std::optional<Duration> archive_end_;
  std::optional<Duration> end_;
};

// A thread of the host's that watches the log directory while the call
// blocks and, when `draw`, redraws one status line on standard error. It
// never touches the library's state. Finish (or the destructor) stops and
// joins it and clears the line.
class ProgressWatcher {
 public:
  ProgressWatcher(std::filesystem::path log_dir, Language language, bool draw);
  ~ProgressWatcher();
  ProgressWatcher(const ProgressWatcher&) = delete;
  ProgressWatcher& operator=(const ProgressWatcher&) = delete;

  // Stops the thread, takes a last look and returns the durations seen.
  std::optional<StageTimes> Finish();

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
  StageTracker tracker_;
  int drawn_columns_ = 0;
  bool finished_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace host
