// The commit of a collection's archive, in the log folder that the
// collection holds open: the one place of the protocol by which a new
// archive takes the place of the earlier one and the removal is marked.
//
// The protocol, in its order (each step relative to the open log folder):
// 1. Look, before the lock is waited for: the log folder's identity, the
//    archive in place (a regular file, by its stamp) and a removal marker.
// 2. Look again, once the lock is held: a marker, or an archive other than
//    the one seen, means that another collection wrote it meanwhile.
// 3. Re-identify, after the script: the log folder is opened again; when it
//    is not the folder looked at, nothing in it counts as seen.
// 4. Set aside, before the new archive is written: the archive in place is
//    kept under a kept name when it may hold the only copy of logs that this
//    collection will not archive again (a marker found, another collection's
//    archive, a log folder not seen before).
// 5. Marker: each run leaves a marker of its own, created under a name
//    that no other run chose (Stabilitylog.removing-<16 random hex
//    digits>), readable by every account and held open (CreateHeldChild)
//    while the run lives; it is synced, with its folder, before the new
//    archive takes its place, and stays until the removal's last delete,
//    telling any other run that the archive in place may hold the only copy
//    of logs. The markers found are dealt with after the archive in place
//    was kept for them (one last look, then step 4), never before:
//    - a live run's marker (IsHeld) is never removed or moved; only its run
//      removes it;
//    - a marker that no run holds was left by a run that did not end: it is
//      removed (RemoveChildUnlessHeld), or, where this account may not
//      delete it, recorded as handled by the file <marker>.handled, so that
//      it keeps an archive aside once and not on every run; a record whose
//      marker has gone is removed;
//    - a marker whose run cannot be told (unreadable) stays and counts
//      again;
//    - the marker of earlier releases (Stabilitylog.removing, no run's)
//      has done its job once the archive is set aside: a file there is
//      removed, a folder moved aside whole under a fresh name.
// 6. Write: the zip writer writes the archive into a temporary created
//    under a random name that no other process chose, held open (so no
//    other run's sweep takes it) until it has its place.
// 7. Commit, no-replace: the temporary is synced; the entry at the
//    archive's name is moved aside to a kept name; the temporary is renamed
//    in without replacing (back to the move when another entry took the
//    name meanwhile); the folder is synced.
// 8. Drop: an aside copy is deleted only when it is the archive this run
//    saw (same file, size and last-write time before and after its move);
//    every other one stays under its kept name, and the log says why.
// 9. The removal of what went into the archive whole (remove_dir.h), and
//    then this run's marker goes, after the removal's last delete: the run
//    deletes its own marker by its own name, and no other.
// 10. Kept archives go only once another archive that stays holds each of
//    their members, read and checked (RemoveCopiedKeptArchives).
//
// Kept names: Stabilitylog-<UTC>[-n].zip from the archive's last-write
// time, the first that is free and that this run has not used before, so
// that one run never names two files alike. Only a regular file is kept,
// and only an archive (a zip whose directory lists members, as minizip
// reads it) is kept as an archive, or dropped as the one this run saw: any
// other regular file there (random bytes, empty, a zip cut short) is kept
// as it was under Stabilitylog-<UTC>[-n].bin and never deleted. A link or
// device at the archive's name holds no data and is removed as itself, and
// a folder there stays where it is and fails the write ("error occurred
// opening").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace ambrel {

class ZipHelper;

// "20261225T075501Z": a Windows file time as UTC calendar time.
std::string UtcTimeName(platform::FileTime time);

// The kept names that one run has taken.
class KeptNames {
 public:
  // Renames the entry `name` of `folder` to the first free kept name for
  // the time `time` with `extension` (its own, then with "-2", "-3" and on,
  // with no bound) that this run has not taken before, never replacing an
  // entry; *kept holds the name taken. The reason of the rename that failed
  // for another cause than a taken name otherwise.
  platform::Status Keep(platform::Directory& folder, const std::wstring& name,
                        platform::FileTime time, const std::wstring& extension, std::wstring* kept);

 private:
  std::set<std::wstring> taken_;
};

// What was at the archive's name when it was moved out of the way.
struct Displaced {
  enum class What {
    kNothing,     // no entry
    kFolder,      // a folder: it stays, and nothing takes its place
    kArchive,     // an archive, kept under a kept name
    kNotArchive,  // another regular file, kept as it was under a kept name
    kNoData,      // a link or device, removed as itself
  };
  What what = What::kNothing;
  std::wstring kept;           // the kept name of a file moved aside
  platform::FileStamp before;  // a regular file as it was looked at
};

// The archive in place before a collection writes its own, and the marker
// of the removal (steps 1 to 5 and 9).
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
  // Whether a regular file other than the archive looked at before the
  // script is in place at the archive's name now.
  bool ArchiveReplaced() const;
  // Whether another run's removal is under way in the log folder: its
  // marker is there and held by its live run.
  bool AnotherRunLive();
  // The name under which the archive was kept; empty when it was not.
  const std::string& kept() const { return kept_; }
  // The kept names of this run, which the commit takes from too.
  KeptNames& names() { return names_; }

 private:
  std::optional<platform::FileStamp> ArchiveStamp() const;
  bool MarkerThere();
  std::vector<std::wstring> RunMarkers(std::vector<std::wstring>* records = nullptr);
  void HandleRunMarkers();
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
  KeptNames names_;
  std::wstring own_marker_;                         // its name, once left
  std::unique_ptr<platform::WritableFile> marker_;  // held while the run lives
};

// The archive's file while it is written and committed (steps 6 to 8).
class ArchiveTemporary {
 public:
  // The temporary of the archive `name` in the open `folder`, which
  // outlives it and which log lines name `folder_path`; kept names are
  // taken from `names`, which outlives it too.
  ArchiveTemporary(platform::Directory& folder, std::string folder_path, std::wstring name,
                   KeptNames& names)
      : folder_(folder),
        folder_path_(std::move(folder_path)),
        name_(std::move(name)),
        names_(names) {}
  // The same with kept names of its own.
  ArchiveTemporary(platform::Directory& folder, std::string folder_path, std::wstring name)
      : ArchiveTemporary(folder, std::move(folder_path), std::move(name), own_names_) {}
  // Closes the temporary, and removes it unless it was committed.
  ~ArchiveTemporary();
  ArchiveTemporary(const ArchiveTemporary&) = delete;
  ArchiveTemporary& operator=(const ArchiveTemporary&) = delete;

  // Removes the temporaries of the target that interrupted runs left; one
  // that a live run holds open stays.
  void RemoveLeftovers();
  // Creates the temporary, open for writing; null when that failed.
  platform::WritableFile* Create();
  // Puts the finished temporary in the target's place for good (step 7),
  // and drops or keeps what it moved aside (step 8), `replaceable` being
  // the archive that may be deleted. A folder at the target's name stays
  // and fails the commit. False when any step failed; the earlier archive
  // is then in place or kept aside.
  bool Commit(const std::optional<platform::FileStamp>& replaceable);

  // The temporary's name in its folder.
  const std::wstring& name() const { return temporary_; }
  // The file that the commit renames into the target's name, as its own
  // open handle told it once its bytes were synced; a zero stamp before.
  const platform::FileStamp& written() const { return written_; }
  // The kept names of the files that the commit moved aside and kept, in
  // their order; empty when it kept none.
  const std::vector<std::wstring>& kept() const { return kept_; }
  // Why each of them was kept (AMBREL_KEPT_*), in the same order.
  const std::vector<std::uint32_t>& kept_why() const { return kept_why_; }
  // Why Create or Commit failed, when the platform told; ok otherwise.
  const platform::Status& failure() const { return failure_; }

 private:
  bool Place(const std::optional<platform::FileStamp>& replaceable);
  bool CloseFile();
  bool Failed(const platform::Status& status);
  // An entry that the commit moved aside from the target's name.
  struct Aside {
    Displaced displaced;
    bool identified = false;    // the entry moved is the one looked at
    platform::FileStamp moved;  // after the move
  };
  platform::Status MoveAside(Aside* aside);
  void Drop(const std::vector<Aside>& asides,
            const std::optional<platform::FileStamp>& replaceable);
  std::string PathOf(const std::wstring& name) const;

  KeptNames own_names_;  // before names_, which may refer to it
  platform::Directory& folder_;
  std::string folder_path_;
  std::wstring name_;
  KeptNames& names_;
  std::wstring temporary_;
  std::unique_ptr<platform::WritableFile> file_;
  bool created_ = false;
  bool committed_ = false;
  platform::FileStamp written_;
  std::vector<std::wstring> kept_;
  std::vector<std::uint32_t> kept_why_;
  platform::Status failure_;
};

// Writes the set of `zip` as the archive `name` of the open `folder`, which
// log lines name `folder_path`, and commits it (steps 6 to 8): the archive
// `replaceable` may be deleted once the new one has its place, and the host
// is told of the archive by its wide path (`wide_folder_path`, the folder's
// exact name) and by the file that was renamed there. True when
// at least one file went in and the archive has its place on the disk;
// *whole and *archived (when given) as ZipHelper::Write tells them; *kept
// (when given) the kept names of what was moved aside and kept.
bool WriteArchive(ZipHelper& zip, platform::Directory& folder, const std::string& folder_path,
                  const std::wstring& wide_folder_path, const std::wstring& name,
                  const std::optional<platform::FileStamp>& replaceable, KeptNames& names,
                  bool* whole, platform::FileStamps* archived,
                  std::vector<std::wstring>* kept = nullptr);

// Removes each kept archive of the open log folder `folder` (which log lines
// name `log_dir`) whose every member is in another archive there that
// stays: the same name, size and CRC-32, each member of both read whole
// and inflated, its CRC-32 checked against what was read (minizip's close),
// never taken from a central directory alone. An archive that cannot be
// read so, or is larger than 256 MiB, stays, and so does one that changed
// since it was read. Run once the new archive is on the disk.
void RemoveCopiedKeptArchives(platform::Directory& folder, const std::string& log_dir);

// Whether the file `file` is an archive: a zip whose directory minizip
// reads, listing at least one member whose header it reads too. Only the
// directory and that header are read, not the members' data. *unread
// (when given) tells a file that could not be read (a failed read or seek)
// from one whose bytes are no archive.
bool IsArchive(platform::ReadableFile& file, bool* unread = nullptr);

// Whether `name`, an entry of the target's folder, is a temporary of the
// target whose own name is `own_name`.
bool IsArchiveTemporary(const std::string& name, const std::string& own_name);

// Whether two stamps are of the same file with the same size and last-write
// time: a file that a rename moved (which sets its change time).
bool SameContent(const platform::FileStamp& a, const platform::FileStamp& b);

}  // namespace ambrel
