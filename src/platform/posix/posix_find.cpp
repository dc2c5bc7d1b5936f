// File enumeration and lookup on POSIX, in the manner of FindFirstFileA:
// "dir\*.*" lists every entry of dir, "." and ".." included; any other path
// looks up that one entry by its literal name, a link as the link itself;
// FindOne looks up any path so; FindKinds lists as FindFirst does, with the
// kinds that the listing itself gives.
// No link is followed on the way to the directory or the entry.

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
  DirectoryFinder(std::unique_ptr<Listing> listing, bool kinds_only)
      : listing_(std::move(listing)), kinds_only_(kinds_only) {}
  ~DirectoryFinder() override { Close(); }
  DirectoryFinder(const DirectoryFinder&) = delete;
  DirectoryFinder& operator=(const DirectoryFinder&) = delete;

  bool Next(FindData* data) override {
    ListedEntry entry;
    bool failed = false;
    while (listing_->Next(&entry, &failed)) {
      if (std::string_view(entry.name).find('\\') != std::string_view::npos) {
        complete_ = false;
        continue;
      }
      data->name = entry.name;
      if (kinds_only_) {
        KindOfListedEntry(listing_->fd(), entry, data);
      } else {
        ExamineListedEntry(listing_->fd(), entry, data);
      }
      return true;
    }
    if (failed) complete_ = false;
    return false;
  }

  bool Complete() const override { return complete_; }

  bool Close() override { return listing_->Close(); }

 private:
  std::unique_ptr<Listing> listing_;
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
  std::unique_ptr<Listing> listing = Listing::Of(OpenDirectoryNoFollow(directory));
  if (listing == nullptr) return nullptr;
  auto finder = std::make_unique<DirectoryFinder>(std::move(listing), kinds_only);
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
