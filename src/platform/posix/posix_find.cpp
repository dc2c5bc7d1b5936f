// File enumeration and lookup on POSIX, in the manner of FindFirstFileA:
// "dir\*.*" lists every entry of dir, "." and ".." included; any other path
// looks up that one entry by its literal name, a link as the link itself;
// FindOne looks up any path so; FindKinds lists as FindFirst does, with the
// kinds that the listing itself gives.
// No link is followed on the way to the directory or the entry.

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "posix/no_follow.h"
#include "posix/posix_env.h"

namespace platform::posix {
namespace {

constexpr char kEveryEntry[] = "*.*";

// A directory listing. A name with a backslash is left out, and the
// listing then counts as incomplete: the library would read that backslash
// as a separator and name another file.
class DirectoryFinder final : public Finder {
 public:
  // `kinds_only`: entries with their kinds only (KindOfListedEntry).
  DirectoryFinder(DIR* dir, bool kinds_only) : dir_(dir), kinds_only_(kinds_only) {}
  ~DirectoryFinder() override { Close(); }
  DirectoryFinder(const DirectoryFinder&) = delete;
  DirectoryFinder& operator=(const DirectoryFinder&) = delete;

  bool Next(FindData* data) override {
    if (dir_ == nullptr) return false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) complete_ = false;
        return false;
      }
      if (std::string_view(entry->d_name).find('\\') != std::string_view::npos) {
        complete_ = false;
        continue;
      }
      data->name = entry->d_name;
      if (kinds_only_) {
        KindOfListedEntry(::dirfd(dir_), *entry, data);
      } else {
        ExamineListedEntry(::dirfd(dir_), *entry, data);
      }
      return true;
    }
  }

  bool Complete() const override { return complete_; }

  bool Close() override {
    if (dir_ == nullptr) return true;
    const int result = ::closedir(dir_);
    dir_ = nullptr;
    return result == 0;
  }

 private:
  DIR* dir_;
  bool kinds_only_;
  bool complete_ = true;
};

// The lookup of one entry: there is nothing after the first.
class SingleFinder final : public Finder {
 public:
  bool Next(FindData*) override { return false; }
  bool Complete() const override { return true; }
  bool Close() override { return true; }
};

std::unique_ptr<Finder> FindInDirectory(const std::string& directory, FindData* first,
                                        bool kinds_only) {
  DIR* dir = ListingOf(OpenDirectoryNoFollow(directory));
  if (dir == nullptr) return nullptr;
  auto finder = std::make_unique<DirectoryFinder>(dir, kinds_only);
  if (!finder->Next(first)) return nullptr;
  return finder;
}

std::unique_ptr<Finder> LookUp(const std::string& path, FindData* first) {
  std::string name;
  const UniqueFd parent = OpenParentNoFollow(path, &name);
  if (!parent.valid() || !ExamineEntry(parent.get(), name.c_str(), first)) return nullptr;
  first->name = name;
  return std::make_unique<SingleFinder>();
}

std::unique_ptr<Finder> Find(const std::string& pattern, FindData* first, bool kinds_only) {
  const std::string path = SystemPath(pattern);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a separator names no entry, as on Windows.
  if (name.empty()) return nullptr;
  if (name != kEveryEntry) return LookUp(path, first);
  std::string directory = ".";
  if (slash != std::string::npos) directory = slash == 0 ? "/" : path.substr(0, slash);
  return FindInDirectory(directory, first, kinds_only);
}

}  // namespace

std::unique_ptr<Finder> PosixEnv::FindFirst(const std::string& pattern, FindData* first) {
  return Find(pattern, first, false);
}

std::unique_ptr<Finder> PosixEnv::FindKinds(const std::string& pattern, FindData* first) {
  return Find(pattern, first, true);
}

std::unique_ptr<Finder> PosixEnv::FindOne(const std::string& path, FindData* found) {
  return LookUp(SystemPath(path), found);
}

}  // namespace platform::posix
