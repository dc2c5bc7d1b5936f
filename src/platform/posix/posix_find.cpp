// The lookup of one entry by its path on POSIX, in the manner of
// FindFirstFileA on a path without wildcards: the entry itself, a link as
// the link, by its literal name ('*' and '?' are no pattern). No link is
// followed on the way to it.

#include <cerrno>
#include <memory>
#include <string>

#include "posix/no_follow.h"
#include "posix/posix_env.h"

namespace platform::posix {
namespace {

// The lookup of one entry holds nothing open once it is made.
class EntryLookup final : public Finder {
 public:
  Status Close() override { return Status(); }
};

}  // namespace

Status PosixEnv::FindOne(const std::string& path, FindData* found,
                         std::unique_ptr<Finder>* lookup) {
  lookup->reset();
  const std::string system_path = SystemPath(path);
  // A path that ends in a separator names no entry, as on Windows.
  if (system_path.empty() || system_path.back() == '/') {
    return ErrnoStatus(ENOENT, "looking up", path);
  }
  std::string name;
  errno = 0;
  const UniqueFd parent = OpenParentNoFollow(system_path, &name);
  if (!parent.valid()) return ErrnoStatus(errno != 0 ? errno : ENOENT, "looking up", path);
  if (!ExamineEntry(parent.get(), name.c_str(), found)) {
    return ErrnoStatus(errno, "looking up", path);
  }
  found->name = name;
  *lookup = std::make_unique<EntryLookup>();
  return Status();
}

}  // namespace platform::posix
