// Removal of a directory tree, depth first. The first directory is opened
// and removed by its path; every directory below it by its name in its open
// parent, so the walk never leaves the tree through a directory that was
// swapped for a link while it went on, nor enters another mount.

#include "collect/remove_dir.h"
#include "ambrel/log_text.h"

#include <memory>
#include <optional>
#include <utility>

#include "ambrel/stability_log.h"
#include "collect/events.h"
#include "collect/kept_files.h"
#include "log.h"

namespace ambrel {
namespace {

std::unique_ptr<platform::Directory> Open(platform::Env& env, const std::wstring& path) {
  std::unique_ptr<platform::Directory> directory;
  env.OpenDirectory(path, &directory);
  return directory;
}
std::unique_ptr<platform::Directory> Open(platform::Directory& parent, const std::wstring& name) {
  std::unique_ptr<platform::Directory> directory;
  parent.OpenChild(name, &directory);
  return directory;
}
bool Remove(platform::Env& env, const std::wstring& path) {
  return env.RemoveEmptyDirectory(path).ok();
}
bool Remove(platform::Directory& parent, const std::wstring& name) {
  return parent.RemoveChildDirectory(name).ok();
}

// What a removal keeps of its failures: the first reason that the system
// gave for a file of the archive that stayed.
struct Removal {
  const ArchivedFiles* archived = nullptr;
  platform::Status first_failure;
  // The directory that the first open must find, when known.
  std::optional<platform::FileId> walked;
  std::optional<KeptFiles> kept;  // with an archived set
  int depth = 0;                  // of the directory being emptied
  bool listed_all = true;         // every folder below the first was listed
};

// Deletes the regular file `name` of `listing`: any such file, or with an
// archived set only one that went in whole and unchanged.
void RemoveFile(platform::Directory& listing, const platform::FindDataW& entry, Removal& removal) {
  const std::wstring& name = entry.name;
  if (removal.archived == nullptr) {
    listing.RemoveChildFile(name);  // a read-only file stays
    return;
  }
  platform::Status removed = listing.RemoveChildFileIfArchived(name, *removal.archived);
  if (removed.ok()) return;
  // A file that is not in the set, or gone meanwhile, stays without a
  // reason of the system's.
  using Kind = platform::Status::Kind;
  if (removed.kind() == Kind::kNotArchived || removed.kind() == Kind::kNotFound) {
    removed = platform::Status();
  }
  if (removal.first_failure.ok()) removal.first_failure = removed;
  removal.kept->Stayed(listing, entry, removed);
}

// Deletes the link to a directory `name` of `listing` as itself. Where the
// system opens the entry as its target although the listing shows a link
// (Wine 8 with a Unix symbolic link), a delete would remove the target, an
// empty folder outside the tree: the link stays, and the log says so.
void RemoveDirectoryLink(platform::Directory& listing, const std::wstring& name) {
  platform::FindDataW as_itself;
  if (listing.ExamineChild(name, &as_itself, nullptr).ok() && !as_itself.IsDirectoryLink()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir",
                     "a link to a directory stays: the system opens it as its target: ", name);
    return;
  }
  listing.RemoveChildDirectory(name);
}

// Empties the directory `name` of `parent` (the system itself for the first
// directory, an open directory below it), and then removes it. What cannot
// be deleted stays, silently, and so does every directory above it.
template <class Parent>
bool RemoveDir(Parent& parent, const std::wstring& name, Removal& removal) {
  std::unique_ptr<platform::Directory> listing = Open(parent, name);
  if (listing == nullptr) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", "Not found file.");
    if (removal.depth > 0) removal.listed_all = false;
    return false;
  }
  // Another directory under the walked one's name holds nothing archived.
  if (std::exchange(removal.walked, std::nullopt).value_or(listing->Id()) != listing->Id()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir",
                     "the folder is no longer the one archived; nothing removed");
    return false;
  }
  if (removal.kept) removal.kept->Enter(name);
  ++removal.depth;
  platform::FindDataW entry;
  while (listing->Next(&entry)) {
    if (entry.name == L"." || entry.name == L"..") continue;
    if (entry.IsDirectoryLink()) {
      RemoveDirectoryLink(*listing, entry.name);  // the link, never its target
    } else if (entry.IsDirectory()) {
      RemoveDir(*listing, entry.name, removal);
    } else if (entry.IsRegularFile()) {
      RemoveFile(*listing, entry, removal);
    } else {
      listing->RemoveChildFile(entry.name);  // a link or device: no data of its own
    }
  }
  listing.reset();  // closed before the directory itself goes
  --removal.depth;
  if (removal.kept) removal.kept->Leave();
  return Remove(parent, name);
}

// Says what stayed, once the removal with an archived set has ended.
void Tell(const Removal& removal, bool gone) {
  removal.kept->Finish();
  events::RemovalFailed(removal.first_failure);
  events::RemovalEnded(removal.kept->count(), gone, removal.listed_all);
}

}  // namespace

void RemoveDir(std::wstring directory) {
  Removal removal;
  RemoveDir(platform::CurrentEnv(), directory, removal);
}

void RemoveDir(std::wstring directory, const ArchivedFiles& archived) {
  Removal removal{&archived, {}, {}, KeptFiles(archived)};
  Tell(removal, RemoveDir(platform::CurrentEnv(), directory, removal));
  // The function's name follows the message, as kRemovalReasonLogEnding.
  if (!removal.first_failure.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", kRemovalReasonLogStart,
                     removal.first_failure.ToString());
  }
}

void RemoveDir(platform::Directory& parent, const std::wstring& name,
               const platform::FileId& walked, const ArchivedFiles& archived,
               const std::wstring& parent_path) {
  Removal removal{&archived, {}, walked, KeptFiles(archived)};
  if (!parent_path.empty()) removal.kept->Enter(parent_path);
  Tell(removal, RemoveDir(parent, name, removal));
  // The function's name follows the message, as kRemovalReasonLogEnding.
  if (!removal.first_failure.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", kRemovalReasonLogStart,
                     removal.first_failure.ToString());
  }
}

}  // namespace ambrel
