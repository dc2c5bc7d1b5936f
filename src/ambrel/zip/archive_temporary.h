// The archive's file while it is written: a temporary beside the target in
// the folder held open, created under a fresh name that no other process
// chose and held against other runs' sweeps while it is open, which takes
// the target's place only when the archive is complete and is removed
// otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace ambrel {

class ArchiveTemporary {
 public:
  // The temporary of the archive `name` in the open `folder`, which
  // outlives it and which log lines name `folder_path`.
  ArchiveTemporary(platform::Directory& folder, std::string folder_path, std::wstring name)
      : folder_(folder), folder_path_(std::move(folder_path)), name_(std::move(name)) {}
  // Closes the temporary, and removes it unless it was committed.
  ~ArchiveTemporary();
  ArchiveTemporary(const ArchiveTemporary&) = delete;
  ArchiveTemporary& operator=(const ArchiveTemporary&) = delete;

  // Removes the temporaries of the target that interrupted runs left; one
  // that a live run holds open stays.
  void RemoveLeftovers();
  // Creates the temporary, open for writing; null when that failed.
  platform::WritableFile* Create();
  // Puts the finished temporary in the target's place for good, replacing
  // nothing it has not identified: its bytes synced and closed; the entry
  // at the target's name, if any, renamed aside to a fresh kept name; the
  // temporary renamed in without replacing (back to the first step when
  // another entry took the name meanwhile); the folder synced. The aside
  // copy is deleted only when it is `replaceable` (the same file, size and
  // last-write time, before and after its move); otherwise it stays under
  // its kept name, which kept() tells. A folder at the target's name stays
  // and fails the commit. False when any step failed; the earlier archive
  // is then in place or kept aside.
  bool Commit(const std::optional<platform::FileStamp>& replaceable);

  // The temporary's name in its folder.
  const std::wstring& name() const { return temporary_; }
  // The file that the commit renames into the target's name, as its own
  // open handle told it once its bytes were synced; a zero stamp before.
  const platform::FileStamp& written() const { return written_; }
  // The kept names of the entries that the commit moved aside and kept, in
  // their order; empty when it kept none.
  const std::vector<std::wstring>& kept() const { return kept_; }
  // Why Create or Commit failed, when the platform told; ok otherwise.
  const platform::Status& failure() const { return failure_; }

 private:
  // The steps of the commit after the sync, the temporary still open.
  bool Place(const std::optional<platform::FileStamp>& replaceable);
  // Closes the temporary, noting why that failed; false then.
  bool CloseFile();
  // Notes the reason of the failure, unless an earlier one was noted; false.
  bool Failed(const platform::Status& status);
  // An entry that the commit moved aside from the target's name.
  struct Aside {
    std::wstring name;           // its kept name
    bool identified = false;     // the entry moved is the one looked at
    platform::FileStamp before;  // as it was looked at
    platform::FileStamp moved;   // after the move
  };
  // Moves the entry at the target's name aside into *aside; its name is
  // empty when there was none.
  platform::Status MoveAside(Aside* aside);
  // Deletes each aside copy that is `replaceable`, and keeps the others.
  void Drop(const std::vector<Aside>& asides,
            const std::optional<platform::FileStamp>& replaceable);

  // The path of the entry `name` of the folder, for log lines and reasons.
  std::string PathOf(const std::wstring& name) const;

  platform::Directory& folder_;
  std::string folder_path_;
  std::wstring name_;
  std::wstring temporary_;
  std::unique_ptr<platform::WritableFile> file_;
  bool created_ = false;
  bool committed_ = false;
  platform::FileStamp written_;
  std::vector<std::wstring> kept_;
  platform::Status failure_;
};

// Whether `name`, an entry of the target's folder, is a temporary of the
// target whose own name is `own_name`.
bool IsArchiveTemporary(const std::string& name, const std::string& own_name);

// Whether two stamps are of the same file with the same size and last-write
// time: a file that a rename moved (which sets its change time).
bool SameContent(const platform::FileStamp& a, const platform::FileStamp& b);

}  // namespace ambrel
