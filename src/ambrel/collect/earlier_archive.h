// The archive in place before a collection writes its own, and the marker
// of a removal under way, in the log folder that the collection holds open.
//
// A collection replaces the archive that an earlier one left, whose logs
// that one removed: with one collection at a time, each of them ending,
// that is the rule. It keeps that archive under a name of its own instead
// when the archive may hold the only copy of logs that this collection will
// not archive again:
// - a removal that did not finish left its marker: what it deleted is in
//   that archive only, and what it left is in the folder;
// - another collection wrote the archive while this one waited for the
//   lock, or the log folder after the script is not the one looked at
//   before: nothing in it counts as seen.
// A marker found has done its job once that archive is kept aside: a file
// there is removed, a folder (empty or not) moved aside under a fresh name.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"
#include "zip/kept_archive.h"

namespace ambrel {

class EarlierArchive {
 public:
  // Looks at the archive and the marker in the open log folder `log` (null
  // when there is none yet), which log lines name `log_dir` (D\log): to be
  // made before the lock is waited for.
  EarlierArchive(platform::Directory* log, std::string log_dir);
  EarlierArchive(const EarlierArchive&) = delete;
  EarlierArchive& operator=(const EarlierArchive&) = delete;

  // Looks again, once the lock is held.
  void LookAgain();
  // The log folder as it is open after the script, which outlives this: if
  // it is not the folder looked at before, nothing in it counts as seen.
  void Reopened(platform::Directory& log);

  // Before the archive is written: keeps the archive in place under a name
  // of its own when it must not be replaced, deals with a marker found, and
  // leaves this run's marker, on the disk. False when any of that failed;
  // nothing may be removed then.
  bool BeginRemoval();
  // Takes the marker that BeginRemoval left away, after the removal's last
  // delete, or when the archive could not be written.
  void EndRemoval();

  // The archive that the new one may replace: the one this run saw, unless
  // it must be kept.
  std::optional<platform::FileStamp> replaceable() const;
  // The name under which the archive was kept; empty when it was not.
  const std::string& kept() const { return kept_; }

 private:
  std::optional<platform::FileStamp> ArchiveStamp() const;
  bool MarkerThere() const;
  bool Keep();
  bool SetMarkerAside();
  platform::Status LeaveMarker();
  std::string PathOf(const std::wstring& name) const;

  platform::Directory* log_;
  std::string log_dir_;
  std::optional<platform::FileId> first_id_;   // the log folder before the wait
  std::optional<platform::FileStamp> before_;  // the archive before the wait
  bool must_keep_ = false;
  bool marker_found_ = false;
  bool marked_ = false;
  std::string kept_;
};

}  // namespace ambrel
