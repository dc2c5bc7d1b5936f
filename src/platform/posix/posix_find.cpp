// File enumeration and lookup on POSIX, in the manner of FindFirstFileA:
// "dir\*.*" lists every entry of dir, "." and ".." included; another last
// component with '*' or '?' lists the entries whose names match it; any
// other path looks up that one entry, a link as the link itself.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "platform/posix/posix_env.h"

namespace platform::posix {
namespace {

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// A directory listing, filtered by a name pattern ("*.*" lets every entry
// through).
class DirectoryFinder final : public Finder {
 public:
  DirectoryFinder(DIR* dir, std::string pattern) : dir_(dir), pattern_(std::move(pattern)) {}
  ~DirectoryFinder() override { Close(); }
  DirectoryFinder(const DirectoryFinder&) = delete;
  DirectoryFinder& operator=(const DirectoryFinder&) = delete;

  bool Next(FindData* data) override {
    if (dir_ == nullptr) return false;
    while (const dirent* entry = ::readdir(dir_)) {
      if (!Matches(entry->d_name)) continue;
      data->name = entry->d_name;
      ExamineListedEntry(::dirfd(dir_), *entry, data);
      return true;
    }
    return false;
  }

  bool Close() override {
    if (dir_ == nullptr) return true;
    const int result = ::closedir(dir_);
    dir_ = nullptr;
    return result == 0;
  }

 private:
  bool Matches(const char* name) const {
    return pattern_ == "*.*" || ::fnmatch(pattern_.c_str(), name, 0) == 0;
  }

  DIR* dir_;
  std::string pattern_;
};

// The lookup of one entry: there is nothing after the first.
class SingleFinder final : public Finder {
 public:
  bool Next(FindData*) override { return false; }
  bool Close() override { return true; }
};

std::unique_ptr<Finder> FindInDirectory(const std::string& directory, const std::string& pattern,
                                        FindData* first) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  auto finder = std::make_unique<DirectoryFinder>(dir, pattern);
  if (!finder->Next(first)) return nullptr;
  return finder;
}

std::unique_ptr<Finder> FindOne(const std::string& path, const std::string& name, FindData* first) {
  if (!ExamineEntry(AT_FDCWD, path.c_str(), first)) return nullptr;
  first->name = name;
  return std::make_unique<SingleFinder>();
}

}  // namespace

std::unique_ptr<Finder> PosixEnv::FindFirst(const std::string& pattern, FindData* first) {
  const std::string path = SystemPath(pattern);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a separator names no entry, as on Windows.
  if (name.empty()) return nullptr;
  if (!HasWildcard(name)) return FindOne(path, name, first);
  std::string directory = ".";
  if (slash != std::string::npos) directory = slash == 0 ? "/" : path.substr(0, slash);
  return FindInDirectory(directory, name, first);
}

}  // namespace platform::posix
