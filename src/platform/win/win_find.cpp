// File enumeration and lookup on Windows (FindFirstFileA, FindNextFileA,
// FindClose), and the removal of an empty directory by its path. A
// directory is listed only when neither it nor any directory on its way
// below the host folder is a reparse point.

#include <utility>

#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

constexpr char kEveryEntry[] = "*.*";

template <class Data, class Char>
void Fill(const Data& found, BasicFindData<Char>* data) {
  data->name = found.cFileName;
  data->attributes = found.dwFileAttributes;
  data->last_write = ToFileTime(found.ftLastWriteTime);
  data->size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// A listing or lookup by FindFirstFileA; Next() goes on with FindNextFileA.
class WinFinder final : public Finder {
 public:
  explicit WinFinder(UniqueFindHandle handle) : handle_(std::move(handle)) {}

  bool Next(FindData* data) override {
    if (!handle_.valid()) return false;
    WIN32_FIND_DATAA found{};
    if (::FindNextFileA(handle_.get(), &found) == 0) {
      if (::GetLastError() != ERROR_NO_MORE_FILES) complete_ = false;
      return false;
    }
    Fill(found, data);
    return true;
  }
  bool Complete() const override { return complete_; }
  bool Close() override { return handle_.reset(); }

 private:
  UniqueFindHandle handle_;
  bool complete_ = true;
};

std::unique_ptr<Finder> Find(const std::string& pattern, FindData* first) {
  WIN32_FIND_DATAA found{};
  UniqueFindHandle handle(::FindFirstFileA(pattern.c_str(), &found));
  if (!handle.valid()) return nullptr;
  Fill(found, first);
  return std::make_unique<WinFinder>(std::move(handle));
}

// The last component of a path.
std::string LastComponent(const std::string& path) {
  const std::size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

}  // namespace

std::unique_ptr<Finder> WinEnv::FindFirst(const std::string& pattern, FindData* first) {
  if (LastComponent(pattern) != kEveryEntry) return FindOne(pattern, first);
  const std::string directory = pattern.substr(0, pattern.size() - 3);
  if (!NoLinkOnTheWay(FromAnsi(directory), true)) return nullptr;
  return Find(pattern, first);
}

std::unique_ptr<Finder> WinEnv::FindOne(const std::string& path, FindData* found) {
  // No name holds '*' or '?' on Windows: such a path names nothing.
  const std::string name = LastComponent(path);
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return nullptr;
  if (!NoLinkOnTheWay(FromAnsi(path))) return nullptr;
  return Find(path, found);
}

// A listing gives every entry's time, size and attributes at no extra cost.
std::unique_ptr<Finder> WinEnv::FindKinds(const std::string& pattern, FindData* first) {
  return FindFirst(pattern, first);
}

bool WinEnv::RemoveEmptyDirectory(const std::wstring& path) {
  return NoLinkOnTheWay(path) && ::RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace platform::win
