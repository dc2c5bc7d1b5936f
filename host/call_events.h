// What the library told the host of one call through its events
// (ambrel/events.h): copied out of the C structure into values, then
// gathered into what the summary says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/events.h"
#include "host_text.h"

namespace host {

// One event as values; fields that the library's structure does not have
// stay empty, but for those of a kind that a library of 1.0.0 told in its
// other fields.
struct CallEvent {
  std::uint32_t kind = 0;
  std::uint32_t stage = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t member = 0;
  std::uint64_t members = 0;
  std::uint64_t file_volume = 0;
  std::uint64_t file_index = 0;
  std::string path;
  std::string reason;
  std::uint32_t failure_kind = AMBREL_FAILURE_NONE;
  std::string failure_text;
  std::uint64_t archive_size = 0;             // ARCHIVE_COMMITTED
  std::uint64_t files_stayed = 0;             // REMOVAL_ENDED
  bool folder_gone = false;                   // REMOVAL_ENDED
  bool listed_all = true;                     // REMOVAL_ENDED
  bool archived = false;                      // STAYED
  std::uint32_t unread = AMBREL_UNREAD_NONE;  // LOGS_UNREAD
  std::string account;                        // LOGS_UNREAD, SET_ASIDE
  std::uint32_t kept = AMBREL_KEPT_UNSAID;    // KEPT_ARCHIVE
  std::uint64_t files_gone = 0;               // LOGS_GONE
  bool archived_elsewhere = false;            // LOGS_GONE
  std::uint64_t folders_gone = 0;             // LOGS_GONE
};
CallEvent CopyEvent(const AmbrelEvent& event);

// A file that stayed, and why.
struct StayedFile {
  std::string path;
  std::string reason;
  std::string failure;  // the system's reason, when it gave one
};

// The archive that the library committed.
struct CommittedArchive {
  std::string path;
  std::uint64_t members = 0;
  std::uint64_t size = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

// Everything but the stages and the progress, which the status line takes.
struct CallRecord {
  std::optional<std::string> notice_not_shown;  // why
  std::vector<KeptArchive> kept_archives;
  std::vector<StayedFile> left_out;           // of the archive
  std::vector<StayedFile> stayed_archived;    // on disk, though the archive holds them
  std::vector<StayedFile> stayed_unarchived;  // on disk, and not in the archive
  std::string archive_failure;
  std::string removal_failure;
  std::optional<CommittedArchive> committed;
  std::optional<UnreadLogs> unread;  // the first
  std::vector<SetAside> set_aside;
  std::optional<GoneLogs> gone;  // the files the archive found gone
  // Any event came: without one, the library cannot have told what it did
  // (the host's observer export was not found).
  bool heard = false;
  bool removal_ended = false;
  bool folder_gone = false;
  bool removal_listed_all = true;

  void Take(const CallEvent& event);
};

// What the host read of the committed archive itself, once it had made
// sure that it is the file the library committed.
struct ArchiveFacts {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> members;
  std::string sha256;  // lowercase hex
};

// The committed archive read back: its facts, or why there are none.
struct ArchiveReadBack {
  std::optional<ArchiveFacts> facts;
  ReadBackFailure failure = ReadBackFailure::kNone;
};

// The summary's facts: the report's code, the events, and the archive as
// read back (nothing when there is none). `log_dir` names the log directory.
Outcome OutcomeFrom(std::uint32_t code, const CallRecord& record, const ArchiveReadBack& archive,
                    const std::string& log_dir);

}  // namespace host
