// The files that a removal leaves on disk: each named in the log with why
// it stayed (the first few, then a count) and told to the host.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"

namespace ambrel {

class KeptFiles {
 public:
  // Files kept are named one by one up to this number, then only counted.
  static constexpr std::uint64_t kNamed = 20;

  // `archived`: the files that went into the archive whole.
  explicit KeptFiles(const platform::FileStamps& archived) : archived_(archived) {}

  // The walk goes into the directory `name` (the first: its whole path),
  // and back out of it.
  void Enter(const std::wstring& name) { dirs_.push_back(name); }
  void Leave() { dirs_.pop_back(); }
  // The regular file `entry` of `listing` was not deleted; `failure` is
  // the system's reason when it gave one. True when the file went into the
  // archive (its identity is in the set).
  bool Stayed(platform::Directory& listing, const platform::FindDataW& entry,
              const platform::Status& failure);
  // Logs how many were not named.
  void Finish() const;

  std::uint64_t count() const { return count_; }

 private:
  const char* ReasonOf(platform::Directory& listing, const std::wstring& name, bool* archived);
  bool ReadBefore(const platform::FileId& id);
  // The file's path in the library's form (backslashes), or in the
  // system's (on POSIX, slashes between the names, which keep any
  // backslash of their own).
  std::wstring PathOf(const std::wstring& name, bool system) const;

  const platform::FileStamps& archived_;
  std::set<platform::FileId> archived_ids_;  // made at the first need
  bool ids_made_ = false;
  std::vector<std::wstring> dirs_;
  std::uint64_t count_ = 0;
};

}  // namespace ambrel
