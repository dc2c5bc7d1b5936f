// Resolving paths without following symbolic links below the host folder
// (or anywhere in a path outside it), for every file and directory
// operation of the POSIX layer that takes a path: the opening of the host
// folder (Env::OpenDirectory). Everything else is relative to a directory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"

namespace platform::posix {

// How a path is resolved: by the kernel in one call where it can
// (openat2 with RESOLVE_NO_SYMLINKS), or one component at a time.
enum class Resolution { kAuto, kComponentWalk };

// Opens the directory `system_path` for listing (O_RDONLY) without
// following a link below the host folder (anywhere, for a path outside it),
// the last component included. Invalid when that fails.
UniqueFd OpenDirectoryNoFollow(const std::string& system_path,
                               Resolution resolution = Resolution::kAuto);

// One entry of a listing: its name and the type that the listing gives
// (a DT_ value of <dirent.h>; DT_UNKNOWN where the file system gives none).
struct ListedEntry {
  const char* name = nullptr;
  unsigned char type = 0;
};

// The entries of an open directory, "." and ".." included, read in blocks
// straight from the kernel (getdents64): unlike a DIR stream, it takes the
// directory for what its open made it (O_DIRECTORY), without a lookup.
class Listing {
 public:
  // The listing of the open directory `fd`, which it then owns; null when
  // `fd` is not valid.
  static std::unique_ptr<Listing> Of(UniqueFd fd);
  explicit Listing(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // The next entry, valid until the next call; false at the end or on an
  // error, which *failed (when given) then tells.
  bool Next(ListedEntry* entry, bool* failed = nullptr);
  // Starts again from the first entry; false when the directory cannot be
  // read from its start.
  bool Restart();
  // Closes the directory; false when that failed. Later calls do nothing.
  bool Close();

 private:
  UniqueFd fd_;
  std::vector<char> block_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
};

}  // namespace platform::posix
