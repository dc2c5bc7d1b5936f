#include "collect/earlier_archive.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "ambrel/stability_log.h"
#include "collect/events.h"
#include "log.h"

namespace ambrel {
namespace {

// Names tried for the kept archive: its time alone, then with "-2" and on.
constexpr int kKeptNameAttempts = 100;
// FILETIME ticks: 100 ns since 1601-01-01, which is 11,644,473,600 s
// before 1970-01-01.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochDifference = 11'644'473'600;

// ": " and the reason of the thread's last failure; empty without one.
std::string LastReason() {
  const platform::Status failure = platform::LastFailure();
  return failure.ok() ? std::string() : ": " + failure.ToString();
}

}  // namespace

std::string UtcTimeName(platform::FileTime time) {
  using namespace std::chrono;
  const sys_seconds when{
      seconds(static_cast<std::int64_t>(time / kTicksPerSecond) - kEpochDifference)};
  const sys_days day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss clock(when - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

EarlierArchive::EarlierArchive(platform::Env& env, std::string log_dir, std::string archive)
    : env_(env),
      log_dir_(std::move(log_dir)),
      archive_(std::move(archive)),
      marker_(log_dir_ + "\\" + kRemovalMarkerName),
      before_(ArchiveStamp()) {
  must_keep_ = MarkerThere();
}

void EarlierArchive::LookAgain() {
  if (MarkerThere() || ArchiveStamp() != before_) must_keep_ = true;
}

bool EarlierArchive::BeginRemoval() {
  platform::ClearLastFailure();
  if (must_keep_ && !Keep()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the earlier archive cannot be kept: ", archive_, LastReason());
    events::ArchiveFailed(platform::LastFailure());
    return false;
  }
  marked_ = LeaveMarker();
  if (!marked_) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the removal's marker cannot be left: ", marker_, LastReason());
    events::ArchiveFailed(platform::LastFailure());
  }
  return marked_;
}

void EarlierArchive::EndRemoval() {
  if (marked_) env_.RemoveFile(marker_);
  marked_ = false;
}

std::optional<platform::FileStamp> EarlierArchive::ArchiveStamp() const {
  const std::unique_ptr<platform::ReadableFile> file = env_.OpenForRead(archive_);
  if (file == nullptr) return std::nullopt;
  return file->Stamp();
}

bool EarlierArchive::MarkerThere() const {
  platform::FindData found;
  return env_.FindOne(marker_, &found) != nullptr;
}

bool EarlierArchive::Keep() {
  const std::optional<platform::FileStamp> stamp = ArchiveStamp();
  if (!stamp) return true;  // nothing in place to keep
  const std::string base = log_dir_ + "\\" + kKeptArchivePrefix + UtcTimeName(stamp->last_write);
  for (int attempt = 1; attempt <= kKeptNameAttempts; ++attempt) {
    const std::string name =
        base + (attempt > 1 ? "-" + std::to_string(attempt) : "") + kKeptArchiveExtension;
    if (!env_.RenameNoReplace(archive_, name)) continue;
    kept_ = name;
    events::KeptArchive(name);
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::Keep",
                     "the earlier archive may hold the only copy of logs; kept as ", name);
    return env_.SyncDirectory(log_dir_);
  }
  return false;
}

bool EarlierArchive::LeaveMarker() {
  // One from an earlier removal that did not finish marks this one too.
  std::unique_ptr<platform::WritableFile> file = env_.CreateNewForWrite(marker_);
  if (file == nullptr) return MarkerThere() && env_.SyncDirectory(log_dir_);
  const bool synced = file->Sync();
  const bool closed = file->Close();
  return synced && closed && env_.SyncDirectory(log_dir_);
}

}  // namespace ambrel
