// Removal of a directory tree, depth first. Every directory is opened and
// removed by its name in its open parent, so the walk never leaves the tree
// through a directory that was swapped for a link while it went on, nor
// enters another mount. The by-path entry points open the first one's
// parent and then take the same route.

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

// Held so that, where the system can, it is not moved away meanwhile.
std::unique_ptr<platform::Directory> Open(platform::Directory& parent, const std::wstring& name) {
  std::unique_ptr<platform::Directory> directory;
  parent.OpenChildToEmpty(name, &directory);
  return directory;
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
  // The first refusal of a file that went into the archive is the one said.
  if (removal.kept->Stayed(listing, entry, removed) && removal.first_failure.ok()) {
    removal.first_failure = removed;
  }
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

// Empties the directory `name` of the open `parent`, and then removes it.
// What cannot be deleted stays, silently, and so does every directory above
// it.
bool RemoveDir(platform::Directory& parent, const std::wstring& name, Removal& removal) {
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
  return parent.RemoveChildDirectory(name).ok();
}

// Says what stayed, once the removal with an archived set has ended.
void Tell(const Removal& removal, bool gone) {
  removal.kept->Finish();
  events::RemovalFailed(removal.first_failure);
  events::RemovalEnded(removal.kept->count(), gone, removal.listed_all);
}

}  // namespace

void RemoveDir(const std::wstring& directory) {
  std::unique_ptr<platform::Directory> parent;
  std::wstring name;
  if (!platform::OpenParent(directory, &parent, &name).ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", "Not found file.");
    return;
  }
  Removal removal;
  RemoveDir(*parent, name, removal);
}

void RemoveDir(const std::wstring& directory, const ArchivedFiles& archived) {
  std::unique_ptr<platform::Directory> parent;
  std::wstring name;
  std::unique_ptr<platform::Directory> walked;
  if (!platform::OpenParent(directory, &parent, &name).ok() ||
      !parent->OpenChild(name, &walked).ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveDir", "Not found file.");
    events::RemovalEnded(0, false, true);
    return;
  }
  const platform::FileId id = walked->Id();
  walked.reset();
  std::wstring parent_path = directory.substr(0, directory.size() - name.size());
  while (!parent_path.empty() && (parent_path.back() == L'\\' || parent_path.back() == L'/')) {
    parent_path.pop_back();
  }
  RemoveDir(*parent, name, id, archived, parent_path);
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
