#include "zip/archive_temporary.h"

#include <cstdio>
#include <random>

#include "ambrel/stability_log.h"

namespace ambrel {
namespace {

// The temporary's name: the target's, a random part of its own and
// kTemporarySuffix (ambrel/stability_log.h).
// Names tried before the creation of the temporary counts as failed.
constexpr int kTemporaryAttempts = 16;

// The folder part of a path with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// A name for the temporary of `target` that cannot be guessed beforehand.
std::string TemporaryName(const std::string& target, std::random_device& random) {
  char part[24];
  std::snprintf(part, sizeof part, ".%08x%08x", random(), random());
  return target + part + kTemporarySuffix;
}

}  // namespace

bool IsArchiveTemporary(const std::string& name, const std::string& own_name) {
  return IsTemporaryOf<char>(name, own_name);
}

ArchiveTemporary::~ArchiveTemporary() {
  file_.reset();
  if (created_ && !committed_) env_.RemoveFile(path_);
}

void ArchiveTemporary::RemoveLeftovers() {
  const std::string folder = FolderOf(target_);
  const std::string own_name = target_.substr(folder.size());
  platform::FindData entry;
  std::unique_ptr<platform::Finder> finder = env_.FindKinds(folder + "*.*", &entry);
  if (finder == nullptr) return;
  do {
    if (!entry.IsDirectory() && IsArchiveTemporary(entry.name, own_name)) {
      env_.RemoveFile(folder + entry.name);
    }
  } while (finder->Next(&entry));
}

platform::WritableFile* ArchiveTemporary::Create() {
  if (target_.empty()) return nullptr;
  std::random_device random;
  for (int attempt = 0; attempt < kTemporaryAttempts && file_ == nullptr; ++attempt) {
    path_ = TemporaryName(target_, random);
    platform::ClearLastFailure();
    file_ = env_.CreateNewForWrite(path_);
  }
  created_ = file_ != nullptr;
  if (!created_) failure_ = platform::LastFailure();
  return file_.get();
}

bool ArchiveTemporary::Failed() {
  if (failure_.ok()) failure_ = platform::LastFailure();
  return false;
}

bool ArchiveTemporary::Commit() {
  if (file_ == nullptr) return false;
  // The bytes reach the disk before the name does, and the name before the
  // caller goes on: otherwise a crash could leave the target empty, or the
  // earlier one, while what it was made from is gone.
  platform::ClearLastFailure();
  const bool synced = file_->Sync();
  if (!synced) failure_ = platform::LastFailure();
  const bool closed = file_->Close();
  file_.reset();
  if (!synced || !closed || !env_.RenameReplacing(path_, target_)) return Failed();
  committed_ = true;
  const std::string folder = FolderOf(target_);
  return env_.SyncDirectory(folder.empty() ? "." : folder) || Failed();
}

}  // namespace ambrel
