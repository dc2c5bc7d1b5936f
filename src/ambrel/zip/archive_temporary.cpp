#include "zip/archive_temporary.h"

#include <cwchar>
#include <random>

#include "ambrel/stability_log.h"
#include "imported/suite.h"
#include "log.h"
#include "zip/kept_archive.h"

namespace ambrel {
namespace {

// The temporary's name: the target's, a random part of its own and
// kTemporarySuffix (ambrel/stability_log.h).
// Names tried before the creation of the temporary counts as failed.
constexpr int kTemporaryAttempts = 16;
// Commits that found their target's name taken again, one after another,
// before the commit counts as failed.
constexpr int kCommitAttempts = 64;

// A name for the temporary of `target` that cannot be guessed beforehand.
std::wstring TemporaryName(const std::wstring& target, std::random_device& random) {
  wchar_t part[24];
  std::swprintf(part, sizeof part / sizeof part[0], L".%08x%08x", random(), random());
  return target + part + CharsToWide(kTemporarySuffix);
}

}  // namespace

bool IsArchiveTemporary(const std::string& name, const std::string& own_name) {
  return IsTemporaryOf<char>(name, own_name);
}

bool SameContent(const platform::FileStamp& a, const platform::FileStamp& b) {
  return a.id() == b.id() && a.size == b.size && a.last_write == b.last_write;
}

std::string ArchiveTemporary::PathOf(const std::wstring& name) const {
  return folder_path_ + "\\" + platform::CurrentEnv().NarrowName(name);
}

ArchiveTemporary::~ArchiveTemporary() {
  file_.reset();
  if (created_ && !committed_) folder_.RemoveChildUnlessHeld(temporary_);
}

void ArchiveTemporary::RemoveLeftovers() {
  if (!folder_.RestartListing().ok()) return;
  platform::FindDataW entry;
  while (folder_.Next(&entry)) {
    if (!entry.IsDirectory() && IsTemporaryOf<wchar_t>(entry.name, name_)) {
      folder_.RemoveChildUnlessHeld(entry.name);
    }
  }
}

platform::WritableFile* ArchiveTemporary::Create() {
  if (name_.empty()) return nullptr;
  std::random_device random;
  for (int attempt = 0; attempt < kTemporaryAttempts && file_ == nullptr; ++attempt) {
    temporary_ = TemporaryName(name_, random);
    const platform::Status status = folder_.CreateChild(temporary_, &file_);
    if (!status.ok()) failure_ = status;
  }
  created_ = file_ != nullptr;
  if (created_) failure_ = platform::Status();
  return file_.get();
}

bool ArchiveTemporary::Failed(const platform::Status& status) {
  if (failure_.ok()) failure_ = status;
  return false;
}

bool ArchiveTemporary::Commit(const std::optional<platform::FileStamp>& replaceable) {
  if (file_ == nullptr) return false;
  // The bytes reach the disk before the name does, and the name before the
  // caller goes on: otherwise a crash could leave the target empty, or the
  // earlier one, while what it was made from is gone.
  // The temporary stays open, and so held against other runs' sweeps,
  // until it has its place.
  const platform::Status sync = file_->Sync();
  const bool synced = sync.ok();
  if (!synced) failure_ = sync;
  // The identity that the host is told, from the file this run wrote, its
  // bytes all written; before the rename, which Wine's answer for the
  // volume does not survive.
  if (synced) file_->Stamp(&written_);
  const bool placed = synced && Place(replaceable);
  if (file_ != nullptr) CloseFile();
  return placed;
}

bool ArchiveTemporary::CloseFile() {
  const platform::Status closed = file_->Close();
  if (!closed.ok()) Failed(closed);
  file_.reset();
  return closed.ok();
}

bool ArchiveTemporary::Place(const std::optional<platform::FileStamp>& replaceable) {
  // What went aside in every round: an archive that took the name meanwhile
  // goes aside too, and none of them goes before the new one has its place.
  std::vector<Aside> asides;
  const auto fail = [&](const platform::Status& status) {
    Drop(asides, std::nullopt);
    return status.ok() ? false : Failed(status);
  };
  for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
    Aside aside;
    const platform::Status displaced = MoveAside(&aside);
    if (!aside.name.empty()) asides.push_back(aside);
    if (!displaced.ok()) return fail(displaced);
    const platform::Status renamed = folder_.RenameChild(temporary_, name_);
    if (renamed.kind() == platform::Status::Kind::kExists) continue;
    if (!renamed.ok()) return fail(renamed);
    committed_ = true;
    const platform::Status folder_synced = folder_.Sync(nullptr);
    if (!folder_synced.ok()) return fail(folder_synced);
    // Under its own name now, it needs no hold; a close that failed counts
    // as a failed archive, which replaces nothing.
    if (!CloseFile()) return fail(platform::Status());
    Drop(asides, replaceable);
    return true;
  }
  return fail(
      platform::Status(platform::Status::Kind::kExists, "", "renaming", PathOf(temporary_)));
}

platform::Status ArchiveTemporary::MoveAside(Aside* aside) {
  *aside = Aside{};
  platform::FindDataW found;
  platform::Status looked = folder_.ExamineChild(name_, &found, &aside->before);
  if (looked.kind() == platform::Status::Kind::kNotFound) return platform::Status();
  if (!looked.ok()) return looked;
  // A folder under the archive's name is no archive: it stays where it is,
  // and the new archive cannot take its place.
  if (found.IsDirectory() && !found.IsDirectoryLink()) {
    return platform::Status(platform::Status::Kind::kExists, "", "replacing", PathOf(name_));
  }
  const platform::Status kept = KeepAside(folder_, name_, found.last_write, &aside->name);
  // Gone meanwhile: nothing is in the way.
  if (kept.kind() == platform::Status::Kind::kNotFound) {
    aside->name.clear();
    return platform::Status();
  }
  if (!kept.ok()) {
    aside->name.clear();
    return kept;
  }
  platform::FindDataW now;
  aside->identified = found.IsRegularFile() &&
                      folder_.ExamineChild(aside->name, &now, &aside->moved).ok() &&
                      now.IsRegularFile() && SameContent(aside->before, aside->moved);
  return platform::Status();
}

void ArchiveTemporary::Drop(const std::vector<Aside>& asides,
                            const std::optional<platform::FileStamp>& replaceable) {
  for (const Aside& aside : asides) {
    if (aside.identified && replaceable && SameContent(aside.before, *replaceable)) {
      platform::FileStamps one;
      one.Insert(aside.moved);
      if (folder_.RemoveChildFileIfArchived(aside.name, one).ok()) continue;
    }
    kept_.push_back(aside.name);
    AMBREL_LOG_ERROR(log::kZipHelperSource, "ArchiveTemporary::Commit",
                     "the archive in place may hold the only copy of logs; kept as ",
                     PathOf(aside.name));
  }
}

}  // namespace ambrel
