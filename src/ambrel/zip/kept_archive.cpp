#include "zip/kept_archive.h"
#include "log_folder_names.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "ambrel/stability_log.h"
#include "imported/suite.h"

namespace ambrel {
namespace {

// FILETIME ticks: 100 ns since 1601-01-01, which is 11,644,473,600 s
// before 1970-01-01.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochDifference = 11'644'473'600;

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

platform::Status KeepAside(platform::Directory& folder, const std::wstring& name,
                           platform::FileTime time, std::wstring* kept) {
  const std::wstring base = CharsToWide((kKeptArchivePrefix + UtcTimeName(time)).c_str());
  const std::wstring extension = CharsToWide(kKeptArchiveExtension);
  for (std::uint64_t attempt = 1;; ++attempt) {
    const std::wstring to =
        base + (attempt > 1 ? L"-" + std::to_wstring(attempt) : std::wstring()) + extension;
    const platform::Status status = folder.RenameChild(name, to);
    if (status.kind() == platform::Status::Kind::kExists) continue;
    if (status.ok()) *kept = to;
    return status;
  }
}

}  // namespace ambrel
