/*
 * Turns the library's C events into owned values and folds those of one call into the facts that
 * the summary prints. CopyEvent takes one AmbrelEvent, testing that the structure has a field
 * before reading it, and CallRecord::Take sorts the copy into the record by its kind. Once the
 * call is over, OutcomeFrom joins that record with the result code and the archive as read back.
 * The record is the state shared between the steps, so events have to be taken before OutcomeFrom
 * runs; one that was never told anything still gives an Outcome, with told false.
 */
#include "call_events.h"

#include "ambrel/stability_log.h"

namespace host {
namespace {

// A std::string cannot be built from a null pointer, so a null text becomes an empty one. The copy
// owns its characters and does not depend on the library's memory afterwards.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

StayedFile FileOf(const CallEvent& event) {
  return StayedFile{event.path, event.reason, event.failure_text};
}

}  // namespace

CallEvent CopyEvent(const AmbrelEvent& event) {
  CallEvent copy;
  // Only what the library's structure holds.
#define AMBREL_HOST_COPY(field) \
  if (AMBREL_EVENT_HAS(&event, field)) copy.field = event.field
  // These come before the switch below, which chooses by copy.kind and falls back on copy.done,
  // copy.total and copy.member.
  AMBREL_HOST_COPY(kind);
  AMBREL_HOST_COPY(stage);
  AMBREL_HOST_COPY(done);
  AMBREL_HOST_COPY(total);
  AMBREL_HOST_COPY(member);
  AMBREL_HOST_COPY(members);
  AMBREL_HOST_COPY(file_volume);
  AMBREL_HOST_COPY(file_index);
#undef AMBREL_HOST_COPY
  if (AMBREL_EVENT_HAS(&event, path)) copy.path = Text(event.path);
  if (AMBREL_EVENT_HAS(&event, reason)) copy.reason = Text(event.reason);
  if (AMBREL_EVENT_HAS(&event, failure)) {
    copy.failure_kind = event.failure.kind;
    copy.failure_text = Text(event.failure.text);
  }
  // Read after event.failure, so that a record with a text replaces both the kind and the text
  // from there; the two never come from different sources.
  const AmbrelFailureRecord* record =
      AMBREL_EVENT_HAS(&event, failure_record) ? event.failure_record : nullptr;
  if (record != nullptr && AMBREL_FAILURE_HAS(record, text)) {
    copy.failure_kind = record->kind;
    copy.failure_text = Text(record->text);
  }
  // The kinds whose 1.0.0 fields held something else have their own since;
  // a library of 1.0.0 told the same in those.
  switch (copy.kind) {
    case AMBREL_EVENT_ARCHIVE_COMMITTED:
      copy.archive_size = AMBREL_EVENT_HAS(&event, archive_size) ? event.archive_size : copy.total;
      break;
    case AMBREL_EVENT_REMOVAL_ENDED:
      // An event without these fields is read from the general ones: done 2, member 0 and total 0
      // give two files stayed, the folder still there and everything listed. A total other than 0
      // means that the listing was not whole.
      copy.files_stayed = AMBREL_EVENT_HAS(&event, files_stayed) ? event.files_stayed : copy.done;
      copy.folder_gone =
          AMBREL_EVENT_HAS(&event, folder_gone) ? event.folder_gone != 0 : copy.member != 0;
      copy.listed_all =
          AMBREL_EVENT_HAS(&event, listed_all) ? event.listed_all != 0 : copy.total == 0;
      break;
    case AMBREL_EVENT_STAYED:
      copy.archived = AMBREL_EVENT_HAS(&event, archived) ? event.archived != 0 : copy.done != 0;
      break;
    case AMBREL_EVENT_KEPT_ARCHIVE:
      // No older field stands in here: without it, kept remains AMBREL_KEPT_UNSAID, which
      // KeptArchiveLine words cautiously.
      if (AMBREL_EVENT_HAS(&event, kept)) copy.kept = event.kept;
      break;
    case AMBREL_EVENT_LOGS_UNREAD:
      if (AMBREL_EVENT_HAS(&event, unread)) copy.unread = event.unread;
      if (AMBREL_EVENT_HAS(&event, account)) copy.account = Text(event.account);
      break;
    case AMBREL_EVENT_SET_ASIDE:
      if (AMBREL_EVENT_HAS(&event, account)) copy.account = Text(event.account);
      break;
    case AMBREL_EVENT_LOGS_GONE:
      if (AMBREL_EVENT_HAS(&event, files_gone)) copy.files_gone = event.files_gone;
      if (AMBREL_EVENT_HAS(&event, archived_elsewhere)) {
        copy.archived_elsewhere = event.archived_elsewhere != 0;
      }
      if (AMBREL_EVENT_HAS(&event, folders_gone)) copy.folders_gone = event.folders_gone;
      break;
    default:
      break;
  }
  return copy;
}

void CallRecord::Take(const CallEvent& event) {
  heard = true;
  switch (event.kind) {
    case AMBREL_EVENT_NOTICE_NOT_SHOWN:
      // The first reason wins. Even an empty one sets the optional, and OutcomeFrom tests only
      // whether it is set.
      if (!notice_not_shown) notice_not_shown = event.reason;
      break;
    case AMBREL_EVENT_KEPT_ARCHIVE:
      kept_archives.push_back(KeptArchive{event.path, event.kept});
      break;
    case AMBREL_EVENT_LEFT_OUT:
      left_out.push_back(FileOf(event));
      break;
    case AMBREL_EVENT_STAYED:
      (event.archived ? stayed_archived : stayed_unarchived).push_back(FileOf(event));
      break;
    case AMBREL_EVENT_ARCHIVE_FAILED:
      // The first text that is not empty wins; a failure told without a text leaves room for a
      // later one.
      if (archive_failure.empty()) archive_failure = event.failure_text;
      break;
    case AMBREL_EVENT_REMOVAL_FAILED:
      if (removal_failure.empty()) removal_failure = event.failure_text;
      break;
    case AMBREL_EVENT_ARCHIVE_COMMITTED:
      // A later commit replaces an earlier one. Volume and index identify the file itself, which
      // its path alone cannot do.
      committed = CommittedArchive{event.path, event.members, event.archive_size, event.file_volume,
                                   event.file_index};
      break;
    case AMBREL_EVENT_LOGS_UNREAD:
      if (!unread) unread = UnreadLogs{event.unread, event.path, event.account, event.failure_text};
      break;
    case AMBREL_EVENT_SET_ASIDE:
      set_aside.push_back(SetAside{event.path, event.account});
      break;
    case AMBREL_EVENT_LOGS_GONE:
      if (!gone) {
        gone = GoneLogs{event.path, event.files_gone, event.archived_elsewhere, event.folders_gone};
      }
      break;
    case AMBREL_EVENT_REMOVAL_ENDED:
      removal_ended = true;
      folder_gone = event.folder_gone;
      removal_listed_all = event.listed_all;
      break;
    default:
      break;  // stages and progress are the status line's; later kinds unknown
  }
}

Outcome OutcomeFrom(std::uint32_t code, const CallRecord& record, const ArchiveReadBack& archive,
                    const std::string& log_dir) {
  Outcome outcome;
  outcome.code = code;
  outcome.notice_not_shown = record.notice_not_shown.has_value();
  outcome.told = record.heard;
  outcome.lock_dir = log_dir;
  // Follows the style of log_dir itself: a backslash anywhere in it gives "\", anything else "/".
  const std::string separator = log_dir.find('\\') != std::string::npos ? "\\" : "/";
  outcome.folder = log_dir + separator + ambrel::kLogFolderName;
  outcome.archive =
      record.committed ? record.committed->path : log_dir + separator + ambrel::kArchiveName;
  if (record.committed) {
    outcome.archive_written = true;
    outcome.archive_size = record.committed->size;
    outcome.members = record.committed->members;
    // Facts read from the file take precedence over the event's. The event's member count stays
    // when the read-back has none, and its size and count both stay when there are no facts at
    // all, with no_digest saying why.
    if (archive.facts) {
      outcome.archive_size = archive.facts->size;
      if (archive.facts->members) outcome.members = archive.facts->members;
      outcome.sha256 = archive.facts->sha256;
    } else {
      outcome.no_digest = archive.failure;
    }
  }
  // A collection that ended before its removal leaves the folder whole.
  outcome.folder_kept = record.removal_ended && !record.folder_gone;
  // Counts what stayed on disk outside the archive. The record's left_out list is not counted; it
  // supplies only the reason further down.
  outcome.files_left_out = record.stayed_unarchived.size();
  outcome.files_archived_kept = record.stayed_archived.size();
  outcome.counted_whole = record.removal_listed_all;
  outcome.archive_reason = record.archive_failure;
  outcome.removal_reason = record.removal_failure;
  // With no failure told for the removal as a whole, the first archived file that stayed explains
  // it, as "reason: path".
  if (outcome.removal_reason.empty() && !record.stayed_archived.empty()) {
    const StayedFile& first = record.stayed_archived.front();
    outcome.removal_reason = first.reason + ": " + first.path;
  }
  if (!record.left_out.empty()) {
    const StayedFile& first = record.left_out.front();
    outcome.left_out_reason = first.reason + ": " + first.path;
  }
  outcome.kept_archives = record.kept_archives;
  outcome.unread = record.unread;
  outcome.set_aside = record.set_aside;
  outcome.gone = record.gone;
  return outcome;
}

}  // namespace host
