// Paths, times, the executable and the user's locale on Windows.

#include "win/win_env.h"

// <windows.h> first: the shell headers build on it.
#include <windows.h>

#include <shlwapi.h>

#include <string>
#include <utility>
#include <vector>

#include "common/ansi_text_win.h"
#include "common/user_locale_win.h"
#include "win/unique_handle.h"

namespace platform {

// The first call builds the environment, and the language makes that happen once even when threads
// race here; later calls return the same object.
Env& DefaultEnv() {
  // Never destroyed: the library may be called until the process ends.
  static win::WinEnv* const env = new win::WinEnv();
  return *env;
}

namespace {

struct WindowsErrorKind {
  DWORD error;
  const char* name;
  Status::Kind kind;
};

// The system errors that the file operations give for a reason a person
// can act on; any other is kOther under its number.
constexpr WindowsErrorKind kWindowsErrorKinds[] = {
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", Status::Kind::kDiskFull},
    {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL", Status::Kind::kDiskFull},
    {ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE", Status::Kind::kFileTooLarge},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", Status::Kind::kPermissionDenied},
    {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", Status::Kind::kReadOnlyVolume},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", Status::Kind::kBusy},
    {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", Status::Kind::kBusy},
    {ERROR_BUSY, "ERROR_BUSY", Status::Kind::kBusy},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", Status::Kind::kNotFound},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", Status::Kind::kNotFound},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS", Status::Kind::kExists},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", Status::Kind::kExists},
    {ERROR_DIRECTORY, "ERROR_DIRECTORY", Status::Kind::kNotADirectory},
    {ERROR_CANT_ACCESS_FILE, "ERROR_CANT_ACCESS_FILE", Status::Kind::kIsALink},
    {ERROR_CANT_RESOLVE_FILENAME, "ERROR_CANT_RESOLVE_FILENAME", Status::Kind::kIsALink},
};

// A linear search that returns a pointer into the constant table, so the result stays valid for
// the life of the process. Zero and unlisted errors give null, which both callers below turn into
// a fallback.
const WindowsErrorKind* FindWindowsError(DWORD error) {
  for (const WindowsErrorKind& known : kWindowsErrorKinds) {
    if (known.error == error) return &known;
  }
  return nullptr;
}

}  // namespace

Status::Kind KindOfWindowsError(std::uint32_t error) {
  const WindowsErrorKind* known = FindWindowsError(error);
  return known != nullptr ? known->kind : Status::Kind::kOther;
}

namespace win {

// The code text has three forms: a listed error gives its symbolic name, an unlisted one its
// number (87 becomes "Windows error 87"), and 0 an empty string. The last two have the kind
// kOther.
Status WindowsStatus(DWORD error, std::string operation, std::string path) {
  const WindowsErrorKind* known = FindWindowsError(error);
  std::string code = known != nullptr ? known->name
                     : error != 0     ? "Windows error " + std::to_string(error)
                                      : std::string();
  return Status(KindOfWindowsError(error), std::move(code), std::move(operation), std::move(path));
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// The length of the root of `path`: "C:\", "\\server\share\", "\" or none.
std::size_t RootLength(const std::wstring& path) {
  // "C:\a" has the root length 3, but the drive-relative "C:a" only 2, as no separator belongs to
  // its root.
  if (path.size() >= 2 && path[1] == L':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\ (and \\?\ forms): two components belong to the root.
    std::size_t i = 2;
    // For "\\srv\share\dir" the first pass ends at 6 and the second at 12, where "dir" begins.
    // "\\?\C:\x" gives 7 in the same way. If the share ends the path, the result is the path's
    // size.
    for (int parts = 0; parts < 2 && i < path.size(); ++parts) {
      while (i < path.size() && !IsSeparator(path[i])) ++i;
      if (i < path.size()) ++i;
    }
    return i;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

namespace {

// A directory on the way that is there and no reparse point.
bool IsPlainDirectory(const std::wstring& path) {
  // GetFileAttributesW describes a link itself, not its target. The attributes carry no tag, so
  // any reparse point is refused here, unlike in the walk, which asks KindOfTag.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

std::wstring FromAnsi(const std::string& text) {
  return ansi_text::ToWide(text.data(), text.size());
}

std::size_t BelowHostFolder(const std::wstring& path) {
  std::wstring host = CurrentEnv().WideExecutablePath();
  const std::size_t last = host.find_last_of(L"\\/");
  if (last == std::wstring::npos) return RootLength(path);
  host.resize(last);
  if (!host.empty() && path.size() == host.size() &&
      ::CompareStringOrdinal(path.data(), static_cast<int>(host.size()), host.data(),
                             static_cast<int>(host.size()), TRUE) == CSTR_EQUAL) {
    return host.size();
  }
  if (host.empty() || path.size() <= host.size() || !IsSeparator(path[host.size()]) ||
      ::CompareStringOrdinal(path.data(), static_cast<int>(host.size()), host.data(),
                             static_cast<int>(host.size()), TRUE) != CSTR_EQUAL) {
    return RootLength(path);
  }
  return host.size() + 1;
}

// Tests each prefix that ends before a separator, from the outermost inward. With the host folder
// "C:\App", the path "C:\App\data\logs\a.txt" has "C:\App\data" and then "C:\App\data\logs"
// tested; "a.txt" itself is tested only with `last_too`.
bool NoLinkOnTheWay(const std::wstring& path, bool last_too) {
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  const std::size_t root = BelowHostFolder(path);
  for (std::size_t i = root; i < end; ++i) {
    if (!IsSeparator(path[i])) continue;
    // At `root` the prefix would be empty or the root itself, and after another separator it was
    // tested already, so both are passed over.
    if (i > root && !IsSeparator(path[i - 1]) && !IsPlainDirectory(path.substr(0, i))) {
      return false;
    }
  }
  // A path that is nothing but its root, such as "C:\", has no last component to test and passes.
  return !last_too || end <= root || IsPlainDirectory(path.substr(0, end));
}

FileTime ToFileTime(const FILETIME& time) {
  // The cast must come before the shift: a DWORD has 32 bits, and shifting it by 32 is undefined.
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Volume and index say which file it is; size and times say whether it changed. RemoveChild
// compares such a stamp with the archived ones before it deletes. On false, `stamp` may be partly
// filled, so callers must discard it.
bool StampOf(HANDLE file, FileStamp* stamp, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) == 0) return false;
  stamp->volume = info.dwVolumeSerialNumber;
  stamp->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp->last_write = ToFileTime(info.ftLastWriteTime);
  FILE_BASIC_INFO basic{};
  // The first query has no change time, hence a second one on the same handle. Change time also
  // moves when only metadata changes, which the last write time does not show.
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) return false;
  stamp->change_time = static_cast<FileTime>(basic.ChangeTime.QuadPart);
  *attributes = info.dwFileAttributes;
  return true;
}

bool WinEnv::CanonicalizePath(const std::string& path, std::string* out) {
  // PathCanonicalizeA is not told the size of its buffer, so longer input is refused before the
  // call. On failure `out` keeps its value.
  if (path.size() > MAX_PATH) return false;
  char buffer[MAX_PATH + 1] = {};
  if (::PathCanonicalizeA(buffer, path.c_str()) == 0) return false;
  *out = buffer;
  return true;
}

std::size_t WinEnv::MaxPath() const { return MAX_PATH; }

std::string WinEnv::ExecutablePath() {
  char buffer[MAX_PATH] = {};
  if (::GetModuleFileNameA(nullptr, buffer, MAX_PATH) == 0) return {};
  return buffer;
}

std::wstring WinEnv::WideExecutablePath() {
  // Long paths: grow the buffer until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    // On success the length leaves out the terminator and is below `size`; a length equal to
    // `size` means the name was cut off, so the buffer doubles.
    if (length < size) return std::wstring(buffer.data(), length);
    // Starting from 260, doubling reaches 33280 characters at the eighth try; if even that is too
    // small, the result is empty.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void* WinEnv::ExecutableExport(const char* name) {
  // A null name means the program's own module, even when this code runs inside a DLL. The call
  // adds no reference, so there is nothing to free.
  HMODULE program = ::GetModuleHandleW(nullptr);
  if (program == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(program, name));
}

std::string WinEnv::NarrowName(const std::wstring& name) {
  return ansi_text::FromWide(name.data(), name.size());
}

bool WinEnv::ToLibraryPath(const std::string& system_path, std::string* library_path) {
  *library_path = system_path;
  return true;
}

std::string WinEnv::StripFileSpec(const std::string& path) {
  // PathRemoveFileSpecA shortens the text in place, so it gets a writable, terminated copy. The
  // return then reads only up to the terminator it leaves.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  ::PathRemoveFileSpecA(buffer.data());
  return buffer.data();
}

bool WinEnv::ToLocalFileTime(FileTime utc, FileTime* local) {
  FILETIME in{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
  FILETIME out{};
  // This applies the present offset from UTC, daylight saving included, not the one in force at
  // `utc`: a July time converted in winter gets the winter offset.
  if (::FileTimeToLocalFileTime(&in, &out) == 0) return false;
  *local = ToFileTime(out);
  return true;
}

bool WinEnv::ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) {
  FILETIME in{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  WORD fat_date = 0;
  WORD fat_time = 0;
  // No time zone is applied, so a caller wanting local DOS time must run ToLocalFileTime first.
  // DOS times count in steps of two seconds from 1980; a time they cannot express fails and leaves
  // both outputs untouched.
  if (::FileTimeToDosDateTime(&in, &fat_date, &fat_time) == 0) return false;
  *date = fat_date;
  *dos_time = fat_time;
  return true;
}

std::wstring WinEnv::UserLocaleName() { return user_locale::FromRegistry(); }

}  // namespace win
}  // namespace platform
