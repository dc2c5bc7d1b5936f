/* What a collection tells the host while it runs, as plain C: the library
   looks the host's executable up for the export AMBREL_EVENT_OBSERVER_EXPORT
   and, when there is one, calls it on the collecting thread with one event
   at a time. The event and every string in it live only for the call; a
   host keeps what it needs by copying. Strings are UTF-8 and never null
   (empty when there is nothing to say).

   Versioning: `size` is sizeof(AmbrelEvent) as the library was built. A
   later library only adds fields at the end and kinds; a host reads a
   field only when `size` covers it (AMBREL_EVENT_HAS) and ignores kinds
   it does not know. The fields of 1.0.0 keep their meaning and are still
   filled; the fields after `failure` came later, and a kind whose 1.0.0
   fields held something else than their names say has its own among them.
   The failure that `failure` holds has the fixed layout of 1.0.0; the one
   that `failure_record` points to carries its own size and grows as the
   event does (AMBREL_FAILURE_HAS). */
#ifndef AMBREL_EVENTS_H_
#define AMBREL_EVENTS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AMBREL_EVENT_OBSERVER_EXPORT "AmbrelEventObserver"

/* What an event tells (AmbrelEvent.kind). */
enum {
  /* `stage` begins (AMBREL_STAGE_*). */
  AMBREL_EVENT_STAGE = 1,
  /* The archive's reads so far: `done` bytes of `total`, in member
     `member` of `members`; at most every 100 ms, and as each member ends.
     `total` and `members` count what the folders listed so far hold: they
     grow as the writer reaches further folders, and are whole in the last
     event. */
  AMBREL_EVENT_PROGRESS = 2,
  /* A file at the archive's name that this collection kept beside its
     own under the name `path` rather than replace it, for `kept`
     (AMBREL_KEPT_*). */
  AMBREL_EVENT_KEPT_ARCHIVE = 3,
  /* The file `path` stayed out of the archive, for `reason`; `failure`
     when the system gave one. */
  AMBREL_EVENT_LEFT_OUT = 4,
  /* The file `path` stayed on disk after the removal, for `reason`;
     `archived` (also `done`) is 1 when the archive holds it as it was
     read. */
  AMBREL_EVENT_STAYED = 5,
  /* The first failure of the archive: it was not written. */
  AMBREL_EVENT_ARCHIVE_FAILED = 6,
  /* The first failure of the removal that the system gave a reason for. */
  AMBREL_EVENT_REMOVAL_FAILED = 7,
  /* The new archive is in place at `path` (the folder's exact name, as
     the system spells it, in UTF-8): `members` members, `archive_size`
     bytes (also in `total`), and the identity (`file_volume`, `file_index`)
     of the file that the library wrote and renamed there, taken from its
     own open handle: a host reads the file at `path` only once it has made
     sure that it is that file. */
  AMBREL_EVENT_ARCHIVE_COMMITTED = 8,
  /* The removal has ended: `files_stayed` files stayed (also in `done`),
     `folder_gone` is 1 when the log folder itself is gone (also in
     `member`), and `listed_all` is 0 when a folder below it could not be
     listed (the files in it stayed, and are not counted; `total` is then
     1). */
  AMBREL_EVENT_REMOVAL_ENDED = 9,
  /* The notice could not be shown at all, for `reason` (its layout or
     language file is missing or broken, or there is nothing to show it
     on); the report then says the user did not agree. */
  AMBREL_EVENT_NOTICE_NOT_SHOWN = 10,
  /* This collection could not read the logs that the script left, or
     would have left, in the folder `path`: `unread` (AMBREL_UNREAD_*)
     tells why, `account` names the other account in the way when there
     is one, `failure` holds the system's failure when it gave one, and
     `reason` says it all in English words. Nothing of that folder is
     archived or removed. */
  AMBREL_EVENT_LOGS_UNREAD = 11,
  /* The script moved entries of another account that were in the log
     directory, whole and never entered, into the folder `path`, which
     belongs to that account, `account` (empty when it cannot be told),
     and which only it may enter. Nothing of that folder is archived or
     removed. */
  AMBREL_EVENT_SET_ASIDE = 12,
  /* `files_gone` files that the walk found in the log folder `path` were
     gone, they or their folder, when the archive came to read them, and
     `folders_gone` folders in it were gone before they could be listed:
     another program removed them meanwhile. They are not in this
     collection's archive, and did not stay out of it: there was nothing
     left to read. `archived_elsewhere` is 1 when, moreover, no new archive
     was written and the archive in place is another than the one there
     before the script: another collection, which ran at the same time,
     wrote it meanwhile (two collections of one account do, when the lock
     cannot be had). */
  AMBREL_EVENT_LOGS_GONE = 13
};

/* Why the script's logs could not be read (AmbrelEvent.unread). */
enum {
  AMBREL_UNREAD_NONE = 0,
  /* `path` is there, but this account cannot list it. */
  AMBREL_UNREAD_NOT_LISTED = 1,
  /* `path` is the log directory, and it belongs to the other account
     `account`, whose collection holds it or whose entries could not be
     moved aside: the script left this account's logs nowhere. */
  AMBREL_UNREAD_OTHER_ACCOUNT = 2,
  /* `path` is a mount point, or on another file system than the host
     folder: it is not entered. */
  AMBREL_UNREAD_MOUNT = 3,
  /* `path` is a link or no directory: it is not followed. */
  AMBREL_UNREAD_LINK = 4
};

/* Why a file at the archive's name was kept (AmbrelEvent.kept). */
enum {
  /* Not told: a library before this field, whose kept files were all
     called archives that may hold the only copy of logs. */
  AMBREL_KEPT_UNSAID = 0,
  /* An archive (a zip whose directory lists members) that may hold the
     only copy of logs: another collection's, or one whose removal did not
     end. */
  AMBREL_KEPT_ONLY_COPY = 1,
  /* The archive that this collection saw and replaced, which the system
     would not let it delete (read-only, in use). */
  AMBREL_KEPT_NOT_DELETED = 2,
  /* A file that is no archive (no zip, or one whose directory cannot be
     read or lists nothing), kept as it was: nothing of it is deleted. */
  AMBREL_KEPT_NOT_AN_ARCHIVE = 3
};

/* Stages (AmbrelEvent.stage): those of AmbrelStageObserver, and the sync
   of the archive's bytes to the disk within the archive stage. */
enum {
  AMBREL_STAGE_LOCK = 1,
  AMBREL_STAGE_SCRIPT = 2,
  AMBREL_STAGE_ARCHIVE = 3,
  AMBREL_STAGE_REMOVAL = 4,
  AMBREL_STAGE_END = 5,
  AMBREL_STAGE_SYNC = 6
};

/* What kind of failure the system reported (AmbrelFailure.kind). */
enum {
  AMBREL_FAILURE_NONE = 0,
  AMBREL_FAILURE_DISK_FULL = 1,
  AMBREL_FAILURE_FILE_TOO_LARGE = 2,
  AMBREL_FAILURE_PERMISSION_DENIED = 3,
  AMBREL_FAILURE_READ_ONLY_VOLUME = 4,
  AMBREL_FAILURE_BUSY = 5,
  AMBREL_FAILURE_NOT_FOUND = 6,
  AMBREL_FAILURE_EXISTS = 7,
  AMBREL_FAILURE_NOT_A_DIRECTORY = 8,
  AMBREL_FAILURE_IS_A_LINK = 9,
  AMBREL_FAILURE_OTHER = 10
};

/* A failure as the system told it, in the layout of 1.0.0, which stays. */
typedef struct AmbrelFailure {
  uint32_t kind;         /* AMBREL_FAILURE_* */
  const char* code;      /* the system's name of it: "ENOSPC", "ERROR_DISK_FULL" */
  const char* operation; /* "writing", "deleting" */
  const char* path;      /* what it was done to */
  const char* text;      /* all of it in words: "disk full (ENOSPC) writing D:\..." */
} AmbrelFailure;

/* The same failure, with a size of its own: sizeof(AmbrelFailureRecord)
   of the library. A later library only adds fields at its end; a host
   reads a field only when `size` covers it (AMBREL_FAILURE_HAS). */
typedef struct AmbrelFailureRecord {
  uint32_t size;
  uint32_t kind;         /* AMBREL_FAILURE_* */
  const char* code;      /* the system's name of it: "ENOSPC", "ERROR_DISK_FULL" */
  const char* operation; /* "writing", "deleting" */
  const char* path;      /* what it was done to */
  const char* text;      /* all of it in words: "disk full (ENOSPC) writing D:\..." */
} AmbrelFailureRecord;

typedef struct AmbrelEvent {
  uint32_t size; /* sizeof(AmbrelEvent) of the library */
  uint32_t kind; /* AMBREL_EVENT_* */
  uint32_t stage;
  uint32_t reserved;
  uint64_t done;
  uint64_t total;
  uint64_t member;
  uint64_t members;
  uint64_t file_volume;
  uint64_t file_index;
  const char* path;   /* UTF-8 */
  const char* reason; /* UTF-8, in English words */
  AmbrelFailure failure;
  /* Fields added after 1.0.0. */
  /* The failure as `failure` holds it, never null (its kind
     AMBREL_FAILURE_NONE when there was none). */
  const AmbrelFailureRecord* failure_record;
  uint64_t archive_size; /* AMBREL_EVENT_ARCHIVE_COMMITTED */
  uint64_t files_stayed; /* AMBREL_EVENT_REMOVAL_ENDED */
  uint32_t folder_gone;  /* AMBREL_EVENT_REMOVAL_ENDED: 1 or 0 */
  uint32_t listed_all;   /* AMBREL_EVENT_REMOVAL_ENDED: 1 or 0 */
  uint32_t archived;     /* AMBREL_EVENT_STAYED: 1 or 0 */
  uint32_t reserved2;
  const char* account;         /* AMBREL_EVENT_LOGS_UNREAD, AMBREL_EVENT_SET_ASIDE: UTF-8,
                                  empty when none */
  uint32_t unread;             /* AMBREL_EVENT_LOGS_UNREAD: AMBREL_UNREAD_* */
  uint32_t kept;               /* AMBREL_EVENT_KEPT_ARCHIVE: AMBREL_KEPT_*, in what
                                  was a reserved zero of the same size */
  uint64_t files_gone;         /* AMBREL_EVENT_LOGS_GONE */
  uint32_t archived_elsewhere; /* AMBREL_EVENT_LOGS_GONE: 1 or 0 */
  uint32_t folders_gone;       /* AMBREL_EVENT_LOGS_GONE */
} AmbrelEvent;

/* Whether `event` holds the field `field`. */
#define AMBREL_EVENT_HAS(event, field) \
  ((event)->size >= offsetof(AmbrelEvent, field) + sizeof((event)->field))
/* Whether the failure record `record` holds the field `field`. */
#define AMBREL_FAILURE_HAS(record, field) \
  ((record)->size >= offsetof(AmbrelFailureRecord, field) + sizeof((record)->field))

typedef void (*AmbrelEventObserverFunction)(const AmbrelEvent* event);

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_EVENTS_H_ */
