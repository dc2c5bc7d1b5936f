// The archive's file while it is written: a temporary beside the target,
// created through the platform layer under a fresh name that no other
// process chose, which takes the target's place only when the archive is
// complete and is removed otherwise.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace ambrel {

class ArchiveTemporary {
 public:
  ArchiveTemporary(platform::Env& env, std::string target)
      : env_(env), target_(std::move(target)) {}
  // Closes the temporary, and removes it unless it was committed.
  ~ArchiveTemporary();
  ArchiveTemporary(const ArchiveTemporary&) = delete;
  ArchiveTemporary& operator=(const ArchiveTemporary&) = delete;

  // Removes the temporaries of the target that interrupted runs left.
  void RemoveLeftovers();
  // Creates the temporary, open for writing; null when that failed.
  platform::WritableFile* Create();
  // Puts the finished temporary in the target's place for good: its bytes
  // synced, closed, renamed over the target, and the folder synced. False
  // when any of that failed; the target is then its earlier file unless
  // only the folder's sync failed.
  bool Commit();

  const std::string& path() const { return path_; }
  // Why Create or Commit failed, when the platform told; ok otherwise.
  const platform::Status& failure() const { return failure_; }

 private:
  // Notes the reason of the failure, unless an earlier one was noted; false.
  bool Failed();

  platform::Env& env_;
  std::string target_;
  std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
  bool created_ = false;
  bool committed_ = false;
  platform::Status failure_;
};

// Whether `name`, an entry of the target's folder, is a temporary of the
// target whose own name is `own_name`.
bool IsArchiveTemporary(const std::string& name, const std::string& own_name);

}  // namespace ambrel
