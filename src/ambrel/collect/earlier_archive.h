// The archive in place before a collection writes its own, and the marker
// of a removal under way.
//
// A collection replaces the archive that an earlier one left, whose logs
// that one removed: with one collection at a time, each of them ending,
// that is the rule. It keeps that archive under a name of its own instead
// when the archive may hold the only copy of logs that this collection will
// not archive again:
// - a removal that did not finish left its marker: what it deleted is in
//   that archive only, and what it left is in the folder;
// - another collection wrote the archive while this one waited for the host
//   folder's lock, or was removing its logs when this one began.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace ambrel {

class EarlierArchive {
 public:
  // Looks at the archive and the marker in `log_dir` (D\log): to be made
  // before the lock is waited for.
  EarlierArchive(platform::Env& env, std::string log_dir, std::string archive);
  EarlierArchive(const EarlierArchive&) = delete;
  EarlierArchive& operator=(const EarlierArchive&) = delete;

  // Looks again, once the lock is held.
  void LookAgain();

  // Before the archive is written: keeps the archive in place under a name
  // of its own when it must not be replaced, then leaves the marker, on the
  // disk. False when either failed; nothing may be removed then.
  bool BeginRemoval();
  // Takes the marker that BeginRemoval left away, after the removal's last
  // delete, or when the archive could not be written.
  void EndRemoval();

  // The name under which the archive was kept; empty when it was not.
  const std::string& kept() const { return kept_; }

 private:
  std::optional<platform::FileStamp> ArchiveStamp() const;
  bool MarkerThere() const;
  bool Keep();
  bool LeaveMarker();

  platform::Env& env_;
  std::string log_dir_;
  std::string archive_;
  std::string marker_;
  std::optional<platform::FileStamp> before_;  // the archive before the wait
  bool must_keep_ = false;
  bool marked_ = false;
  std::string kept_;
};

// "20261225T075501Z": a Windows file time as UTC calendar time.
std::string UtcTimeName(platform::FileTime time);

}  // namespace ambrel
