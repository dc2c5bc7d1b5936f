#include "collect/kept_files.h"

#include <algorithm>
#include <memory>

#include "collect/events.h"
#include "log.h"

namespace ambrel {
namespace {

// Why a file of the log folder stayed on disk.
constexpr char kNotDeleted[] = "it could not be deleted";
constexpr char kReadOnly[] = "it is read-only";
constexpr char kChanged[] = "it changed after it was read into the archive";
constexpr char kNotArchived[] = "the archive does not hold it";
constexpr char kNotChecked[] = "it cannot be opened to be checked against the archive";

// The log line of a file that stayed, as the removal's own.
void RemoveDirKeptLine(const char* reason, const platform::Status& failure,
                       const std::wstring& path) {
  if (failure.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", "stayed on disk (", reason, "): ", path);
  } else {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", "stayed on disk (", reason, ": ",
                     failure.ToString(), "): ", path);
  }
}

// The count of those not named, as the removal's own.
void RemoveDirKeptCount(std::uint64_t more) {
  AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", more, " more files stayed on disk");
}

}  // namespace

bool KeptFiles::Stayed(platform::Directory& listing, const platform::FindDataW& entry,
                       const platform::Status& failure) {
  bool archived = false;
  const char* reason = nullptr;
  platform::Status refused = failure;
  if (failure.ok()) {
    reason = ReasonOf(listing, entry.name, &archived);
  } else {
    // The system refused the delete (on Windows, also the open that checks
    // the file, as for one held open without sharing): it counts as
    // archived only when its identity went into the archive.
    platform::FindDataW found;
    platform::FileStamp stamp;
    archived = listing.ExamineChild(entry.name, &found, &stamp).ok() && found.IsRegularFile() &&
               ReadBefore(stamp.id());
    reason = archived ? kNotDeleted : kNotArchived;
    if (!archived) refused = platform::Status();
  }
  events::Stayed(PathOf(entry.name, true), reason, archived, refused);
  if (count_++ < kNamed) RemoveDirKeptLine(reason, refused, PathOf(entry.name, false));
  return archived;
}

void KeptFiles::Finish() const {
  if (count_ > kNamed) RemoveDirKeptCount(count_ - kNamed);
}

const char* KeptFiles::ReasonOf(platform::Directory& listing, const std::wstring& name,
                                bool* archived) {
  std::unique_ptr<platform::ReadableFile> file;
  if (!listing.OpenChildForRead(name, &file).ok()) return kNotChecked;
  const platform::FileStamp now = file->Stamp();
  if (archived_.Contains(now)) {
    // Unchanged and archived, and no failure of the system's: the removal
    // leaves a file that is read-only.
    *archived = true;
    return kReadOnly;
  }
  // A file read into the archive and changed since: the archive holds it as
  // it was read.
  *archived = ReadBefore(now.id());
  return *archived ? kChanged : kNotArchived;
}

bool KeptFiles::ReadBefore(const platform::FileId& id) {
  if (!ids_made_) {
    for (const platform::FileStamp& stamp : archived_) archived_ids_.insert(stamp.id());
    ids_made_ = true;
  }
  return archived_ids_.contains(id);
}

std::wstring KeptFiles::PathOf(const std::wstring& name, bool system) const {
#if defined(_WIN32)
  system = false;  // the library's form is the system's
#endif
  const wchar_t separator = system ? L'/' : L'\\';
  std::wstring path;
  for (std::size_t i = 0; i < dirs_.size(); ++i) {
    std::wstring dir = dirs_[i];
    // The first is a whole path of the library's.
    if (i == 0 && system) std::replace(dir.begin(), dir.end(), L'\\', L'/');
    path += dir;
    if (!path.empty() && path.back() != separator) path += separator;
  }
  return path + name;
}

}  // namespace ambrel
