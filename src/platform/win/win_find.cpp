// File enumeration and lookup on Windows (FindFirstFileA/W, FindNextFileA/W,
// FindClose), and the walk that empties a directory (DeleteFileW,
// RemoveDirectoryW). A directory is listed only when neither it nor any
// directory on its way is a reparse point.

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

// A directory being emptied: listed by FindFirstFileW on "path\*.*", its
// entries named by the path and their names.
class WinDirectory final : public Directory {
 public:
  WinDirectory(std::wstring path, UniqueFindHandle handle, const WIN32_FIND_DATAW& first,
               const FileId& id)
      : path_(std::move(path)), handle_(std::move(handle)), first_(first), id_(id) {}

  // Null when `path` cannot be listed, or it or a directory on its way is a
  // reparse point.
  static std::unique_ptr<Directory> Open(const std::wstring& path) {
    if (!NoLinkOnTheWay(path, true)) return nullptr;
    FileId id;
    {
      UniqueHandle directory(::CreateFileW(
          path.c_str(), FILE_READ_ATTRIBUTES,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      BY_HANDLE_FILE_INFORMATION info{};
      if (!directory.valid() || ::GetFileInformationByHandle(directory.get(), &info) == 0) {
        return nullptr;
      }
      id.volume = info.dwVolumeSerialNumber;
      id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    WIN32_FIND_DATAW first{};
    UniqueFindHandle handle(::FindFirstFileW((path + L"\\*.*").c_str(), &first));
    if (!handle.valid()) return nullptr;
    return std::make_unique<WinDirectory>(path, std::move(handle), first, id);
  }

  bool Next(FindDataW* data) override {
    if (has_first_) {
      has_first_ = false;
      Fill(first_, data);
      return true;
    }
    WIN32_FIND_DATAW found{};
    if (!handle_.valid()) return false;
    if (::FindNextFileW(handle_.get(), &found) == 0) {
      if (::GetLastError() != ERROR_NO_MORE_FILES) complete_ = false;
      return false;
    }
    Fill(found, data);
    return true;
  }

  bool Complete() const override { return complete_; }
  FileId Id() const override { return id_; }

  std::unique_ptr<ReadableFile> OpenChildForRead(const std::wstring& name) override {
    if (!IsChildName(name)) return nullptr;
    return OpenWideRegularForRead(Child(name));
  }

  bool CloseListing() override { return handle_.reset(); }

  std::unique_ptr<Directory> OpenChild(const std::wstring& name) override {
    if (!IsChildName(name)) return nullptr;
    return Open(Child(name));
  }

  bool RemoveChildFile(const std::wstring& name) override {
    return IsChildName(name) && ::DeleteFileW(Child(name).c_str()) != 0;
  }

  bool RemoveChildFileIfArchived(const std::wstring& name, const FileStamps& archived) override {
    if (!IsChildName(name)) return false;
    // The file is opened as itself and marked for deletion through the same
    // handle, so what is deleted is the file whose stamp was looked up.
    UniqueHandle file(::CreateFileW(Child(name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileStamp now;
    DWORD attributes = 0;
    if (!file.valid() || !StampOf(file.get(), &now, &attributes) || !archived.Contains(now) ||
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                       FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
  }

  bool RemoveChildDirectory(const std::wstring& name) override {
    return IsChildName(name) && ::RemoveDirectoryW(Child(name).c_str()) != 0;
  }

 private:
  // A name that stays inside its directory: no separator, not "." or "..".
  static bool IsChildName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/") == std::wstring::npos;
  }
  std::wstring Child(const std::wstring& name) const { return path_ + L"\\" + name; }

  std::wstring path_;
  UniqueFindHandle handle_;
  WIN32_FIND_DATAW first_;
  FileId id_;
  bool has_first_ = true;
  bool complete_ = true;
};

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

std::unique_ptr<Directory> WinEnv::OpenDirectory(const std::wstring& path) {
  return WinDirectory::Open(path);
}

bool WinEnv::RemoveEmptyDirectory(const std::wstring& path) {
  return NoLinkOnTheWay(path) && ::RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace platform::win
