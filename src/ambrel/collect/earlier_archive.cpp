/*
 * Decides whether the archive found in an open log folder may be replaced, moves it aside if not,
 * and marks the folder for the time of a removal. The constructor records the folder's identity
 * and the archive's stamp; LookAgain and Reopened compare later looks with them, and can raise
 * must_keep_ but never clear it. BeginRemoval acts on the result in a fixed order: archive aside,
 * old marker away, new marker synced to the disk. A step that fails is logged, sent as an event
 * and ends the sequence, and EndRemoval deletes the marker only after a BeginRemoval that
 * succeeded.
 */
#include "collect/earlier_archive.h"

#include <cstdio>
#include <memory>
#include <random>
#include <utility>

#include "ambrel/stability_log.h"
#include "collect/events.h"
#include "imported/suite.h"
#include "log.h"
#include "log_folder_names.h"

namespace ambrel {
namespace {

// Converted once, on the first call; the reference stays valid for the rest of the run.
const std::wstring& ArchiveName() {
  static const std::wstring name = CharsToWide(kArchiveName);
  return name;
}
const std::wstring& MarkerName() {
  static const std::wstring name = CharsToWide(kRemovalMarkerName);
  return name;
}

// A fresh name for a folder found at the marker's name: the marker's, with
// a random part of its own.
std::wstring AsideName(std::random_device& random) {
  // The longest result is a dot, two groups of 8 hex digits and the terminator, 18 of the 24
  // places; for example 0x1f and 0xabc give ".0000001f00000abc".
  wchar_t part[24];
  std::swprintf(part, sizeof part / sizeof part[0], L".%08x%08x", random(), random());
  return MarkerName() + part;
}

}  // namespace

// With a null folder no identity or stamp is recorded, so a later Reopened takes its folder for a
// different one.
EarlierArchive::EarlierArchive(platform::Directory* log, std::string log_dir)
    : log_(log), log_dir_(std::move(log_dir)) {
  if (log_ == nullptr) return;
  first_id_ = log_->Id();
  before_ = ArchiveStamp();
  must_keep_ = MarkerThere();
}

void EarlierArchive::LookAgain() {
  if (log_ == nullptr) return;
  // The stamps are compared as optionals: an archive that appeared or vanished since the first
  // look differs from before_ just as a rewritten one does, while two looks that found none are
  // equal.
  if (MarkerThere() || ArchiveStamp() != before_) must_keep_ = true;
}

// An empty first_id_ counts as a different folder. Dropping before_ makes replaceable() return
// nothing even while must_keep_ is false, so an archive in a folder not seen before is not offered
// for deletion. The marker is looked for again in either case, as it may have come since the last
// look.
void EarlierArchive::Reopened(platform::Directory& log) {
  const bool same = first_id_ && *first_id_ == log.Id();
  log_ = &log;
  if (!same) {
    first_id_.reset();
    before_.reset();
  }
  if (MarkerThere()) must_keep_ = true;
}

std::optional<platform::FileStamp> EarlierArchive::replaceable() const {
  if (must_keep_) return std::nullopt;
  return before_;
}

// The order matters: an old marker is the sign that the archive must be kept, so it goes only
// after Keep succeeded. If Keep fails, the marker is still there and makes the next run keep the
// archive too.
bool EarlierArchive::BeginRemoval() {
  if (log_ == nullptr) return false;
  if (must_keep_ && !Keep()) return false;
  if (!SetMarkerAside()) return false;
  const platform::Status left = LeaveMarker();
  marked_ = left.ok();
  if (!marked_) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the removal's marker cannot be left: ", PathOf(MarkerName()), ": ",
                     left.ToString());
    events::ArchiveFailed(left);
  }
  return marked_;
}

void EarlierArchive::EndRemoval() {
  // One that stays makes the next run keep the archive aside once.
  if (marked_) log_->RemoveChildFile(MarkerName());
  marked_ = false;
}

// A folder or other entry that is no regular file gives no stamp, and so does a failed look;
// before_ is then empty and nothing is replaceable.
std::optional<platform::FileStamp> EarlierArchive::ArchiveStamp() const {
  platform::FindDataW found;
  platform::FileStamp stamp;
  if (!log_->ExamineChild(ArchiveName(), &found, &stamp).ok() || !found.IsRegularFile()) {
    return std::nullopt;
  }
  return stamp;
}

// An entry of any kind at the name counts, a folder as much as a file; SetMarkerAside tells them
// apart.
bool EarlierArchive::MarkerThere() const {
  platform::FindDataW found;
  if (!log_->ExamineChild(MarkerName(), &found, nullptr).ok()) return false;
  return true;
}

// Looks afresh instead of using before_, because the archive to keep may be one that another
// collection wrote since. Its last-write time is what the kept name is made for.
bool EarlierArchive::Keep() {
  platform::FindDataW found;
  const platform::Status looked = log_->ExamineChild(ArchiveName(), &found, nullptr);
  if (looked.kind() == platform::Status::Kind::kNotFound) return true;  // nothing to keep
  std::wstring kept;
  platform::Status status = looked;
  if (status.ok()) status = KeepAside(*log_, ArchiveName(), found.last_write, &kept);
  if (!status.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the earlier archive cannot be kept: ", PathOf(ArchiveName()), ": ",
                     status.ToString());
    events::ArchiveFailed(status);
    return false;
  }
  // Moved aside, it is under its kept name from here on, whatever follows.
  kept_ = PathOf(kept);
  events::KeptArchive(kept_);
  // The rename must be on the disk before the caller goes on to remove the marker that asked for
  // it. On failure the archive is not moved back, and kept() still tells where it is.
  if (const platform::Status synced = log_->Sync(nullptr); !synced.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the earlier archive is kept as ", kept_,
                     ", but its folder may not hold it on the disk yet: ", synced.ToString());
    events::ArchiveFailed(synced);
    return false;
  }
  AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::Keep",
                   "the earlier archive may hold the only copy of logs; kept as ", kept_);
  return true;
}

bool EarlierArchive::SetMarkerAside() {
  platform::FindDataW found;
  const platform::Status looked = log_->ExamineChild(MarkerName(), &found, nullptr);
  if (looked.kind() == platform::Status::Kind::kNotFound) return true;
  platform::Status status = looked;
  std::wstring aside;
  if (status.ok() && found.IsDirectory() && !found.IsDirectoryLink()) {
    // A folder is never emptied: what it holds is not this run's to delete.
    std::random_device random;
    // A name that is taken only leads to another random one; any other failure ends the loop and
    // is reported below.
    do {
      aside = AsideName(random);
      status = log_->RenameChild(MarkerName(), aside);
    } while (status.kind() == platform::Status::Kind::kExists);
  } else if (status.ok()) {
    // A link to a folder is deleted as a directory entry, which removes the link and not what it
    // points to.
    status = found.IsDirectoryLink() ? log_->RemoveChildDirectory(MarkerName())
                                     : log_->RemoveChildFile(MarkerName());
  }
  if (!status.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the marker of an earlier removal cannot be set aside: ", status.ToString());
    events::ArchiveFailed(status);
    return false;
  }
  // Only the folder branch fills aside, so an empty one means that the entry was deleted.
  if (aside.empty()) {
    AMBREL_LOG_ERROR(
        log::kAmbrelSource, "EarlierArchive::BeginRemoval",
        "the marker of an earlier removal was found and removed: ", PathOf(MarkerName()));
  } else {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "a folder was found at the removal marker's name; moved aside as ",
                     PathOf(aside));
  }
  return true;
}

platform::Status EarlierArchive::LeaveMarker() {
  std::unique_ptr<platform::WritableFile> file;
  const platform::Status created = log_->CreateChild(MarkerName(), &file);
  if (created.kind() == platform::Status::Kind::kExists) {
    // Another run's, left meanwhile, marks this one too.
    platform::FindDataW found;
    const platform::Status looked = log_->ExamineChild(MarkerName(), &found, nullptr);
    if (!looked.ok()) return looked;
    if (!found.IsRegularFile()) return created;
    return log_->Sync(nullptr);
  }
  if (!created.ok()) return created;
  // The file is closed even when its sync failed, and the sync's error is the one returned. The
  // folder is synced last, so that the new entry is on the disk as well as the file.
  const platform::Status synced = file->Sync();
  const platform::Status closed = file->Close();
  if (!synced.ok()) return synced;
  if (!closed.ok()) return closed;
  return log_->Sync(nullptr);
}

std::string EarlierArchive::PathOf(const std::wstring& name) const {
  return log_dir_ + "\\" + platform::CurrentEnv().NarrowName(name);
}

}  // namespace ambrel
