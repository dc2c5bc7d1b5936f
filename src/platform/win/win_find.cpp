// The lookup of one entry on Windows (FindFirstFileA, FindClose), and the
// removal of an empty directory by its path, each only when no directory on
// the way below the host folder is a reparse point.

#include <utility>

#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

template <class Data, class Char>
void Fill(const Data& found, BasicFindData<Char>* data) {
  data->name = found.cFileName;
  data->attributes = found.dwFileAttributes;
  data->last_write = ToFileTime(found.ftLastWriteTime);
  data->size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// A lookup by FindFirstFileA, closed with FindClose.
class WinFinder final : public Finder {
 public:
  explicit WinFinder(UniqueFindHandle handle) : handle_(std::move(handle)) {}
  Status Close() override {
    if (handle_.reset()) return Status();
    return WindowsStatus(::GetLastError(), "closing the lookup", "");
  }

 private:
  UniqueFindHandle handle_;
};

// The last component of a path.
std::string LastComponent(const std::string& path) {
  const std::size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

}  // namespace

Status WinEnv::FindOne(const std::string& path, FindData* found, std::unique_ptr<Finder>* lookup) {
  lookup->reset();
  // No name holds '*' or '?' on Windows: such a path names nothing.
  const std::string name = LastComponent(path);
  if (name.empty() || name.find_first_of("*?") != std::string::npos) {
    return WindowsStatus(ERROR_FILE_NOT_FOUND, "looking up", path);
  }
  if (!NoLinkOnTheWay(FromAnsi(path))) return WindowsStatus(::GetLastError(), "looking up", path);
  WIN32_FIND_DATAA data{};
  UniqueFindHandle handle(::FindFirstFileA(path.c_str(), &data));
  if (!handle.valid()) return WindowsStatus(::GetLastError(), "looking up", path);
  Fill(data, found);
  *lookup = std::make_unique<WinFinder>(std::move(handle));
  return Status();
}

Status WinEnv::RemoveEmptyDirectory(const std::wstring& path) {
  if (NoLinkOnTheWay(path) && ::RemoveDirectoryW(path.c_str()) != 0) return Status();
  return WindowsStatus(::GetLastError(), "removing", NarrowName(path));
}

}  // namespace platform::win
