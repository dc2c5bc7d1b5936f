// Tells the host what a collection does, through the host's event export
// (ambrel/events.h): while a Scope lives on a thread, what that thread's
// collection does goes to the observer that the Scope looked up; without a
// Scope, or without an observer, nothing is told and nothing is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ambrel/events.h"
#include "platform/env.h"

namespace ambrel::events {

// One collection's events, from the consent dialog to the end.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  AmbrelEventObserverFunction previous_;
};

// Whether anyone listens on this thread.
bool Listening();

// `stage` (AMBREL_STAGE_*) begins.
void Stage(std::uint32_t stage);
// The notice could not be shown, for `reason`.
void NoticeNotShown(const std::wstring& reason);
// The file at the archive's name was kept as `path` (a narrow path of the
// library's), for `why` (AMBREL_KEPT_*).
void KeptArchive(const std::string& path, std::uint32_t why);
// The file `path` (a narrow path of the library's, or with `utf8` the walk's
// exact name in UTF-8) stayed out of the archive, for `reason`.
void LeftOut(const std::string& path, bool utf8, const char* reason);
// The file `path` (wide, in the system's form) stayed on disk after the
// removal, for `reason`;
// `archived` when the archive holds it as it was read.
void Stayed(const std::wstring& path, const char* reason, bool archived,
            const platform::Status& failure);
// The first failure of the archive, and of the removal; an ok Status is
// not told.
void ArchiveFailed(const platform::Status& failure);
void RemovalFailed(const platform::Status& failure);
// The archive at `path` (wide, the folder's exact name) is in place with
// `members` members; `written` is the file that was renamed there, as its
// own open handle told it.
void ArchiveCommitted(const std::wstring& path, std::uint64_t members,
                      const platform::FileStamp& written);
// The removal has ended: `stayed` files stayed; `folder_gone` when the log
// folder itself went; `listed_all` unless a folder below it could not be
// listed (what it holds stayed, uncounted).
void RemovalEnded(std::uint64_t stayed, bool folder_gone, bool listed_all);
// The logs that the script left in `folder` (a narrow path of the
// library's) could not be read, for `unread` (AMBREL_UNREAD_*): `account`
// is the other account in the way (UTF-8, empty when none), `reason` the
// whole of it in words, `failure` the system's failure (ok when none).
void LogsUnread(const std::string& folder, std::uint32_t unread, const std::string& account,
                const std::string& reason, const platform::Status& failure);
// The script set another account's entries aside in the folder `folder` (a
// narrow path of the library's), which belongs to `account` (UTF-8, empty
// when it cannot be told).
void SetAside(const std::string& folder, const std::string& account);
// `gone` files that the walk found in the log folder `folder` (a narrow path
// of the library's) were gone when the archive came to read them;
// `elsewhere` when no new archive was written and another collection's
// archive took the place of the one there before the script.
void LogsGone(const std::string& folder, std::uint64_t gone, std::uint64_t folders_gone,
              bool elsewhere);

// The archive's reads, told at most every kProgressInterval and at the end
// of each member once that long has passed, and always at the end.
class Progress {
 public:
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  using Clock = std::chrono::steady_clock::time_point (*)();

  // `total` bytes to read in `members` members, the intervals measured by
  // `clock`.
  Progress(std::uint64_t total, std::uint64_t members,
           Clock clock = &std::chrono::steady_clock::now);
  // Tells the last state, unless it was told.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The next member begins.
  void Member();
  // `members` more members of `bytes` bytes were found, told with the next
  // state.
  void More(std::uint64_t bytes, std::uint64_t members) {
    if (!listening_ || (bytes == 0 && members == 0)) return;
    total_ += bytes;
    members_ += members;
    told_ = false;
  }
  // `bytes` more were read.
  void Read(std::uint64_t bytes) {
    if (!listening_) return;
    done_ += bytes;
    Maybe();
  }

 private:
  void Maybe();
  void Tell();

  bool listening_;
  Clock clock_;
  std::uint64_t total_;
  std::uint64_t members_;
  std::uint64_t member_ = 0;
  std::uint64_t done_ = 0;
  bool told_ = true;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace ambrel::events
