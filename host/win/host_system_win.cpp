// The host's system services on Windows: GetModuleFileNameW, LoadLibraryW
// with the library's full path, the console and GetProcessIoCounters.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/user_locale_win.h"
#include "host_system.h"
#include "host_text.h"

namespace host {
namespace {

class WindowsLibrary final : public LoadedLibrary {
 public:
  explicit WindowsLibrary(HMODULE module) : module_(module) {}
  // The module stays loaded: FreeLibrary would unmap code whose objects
  // live until the process ends.
  ~WindowsLibrary() override = default;

  void* Find(const char* name) const override {
    return reinterpret_cast<void*>(::GetProcAddress(module_, name));
  }

  LibraryVersion Version() const override {
    LibraryVersion found;
    std::vector<wchar_t> name(32768);
    const DWORD length =
        ::GetModuleFileNameW(module_, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
      found.error = "error " + std::to_string(::GetLastError());
      return found;
    }
    found.file = std::wstring(name.data(), length);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(found.file.c_str(), &ignored);
    std::vector<unsigned char> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (size == 0 || ::GetFileVersionInfoW(found.file.c_str(), 0, size, info.data()) == 0 ||
        ::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) == 0 ||
        fixed_size < sizeof(VS_FIXEDFILEINFO)) {
      found.error = "no version resource (error " + std::to_string(::GetLastError()) + ")";
      return found;
    }
    found.version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                    std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                    std::to_string(LOWORD(fixed->dwFileVersionLS));
    return found;
  }

 private:
  HMODULE module_;
};

// An open file handle, closed by the destructor.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { ::CloseHandle(handle_); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class WindowsAppendOnlyFile final : public AppendOnlyFile {
 public:
  explicit WindowsAppendOnlyFile(HANDLE file) : file_(file) {}

  bool Append(const std::string& bytes) override {
    DWORD written = 0;
    return ::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) != 0 &&
           written == bytes.size();
  }

 private:
  FileHandle file_;
};

// Whether `file` is a file on disk: no directory, link or device.
bool IsDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

std::unique_ptr<AppendOnlyFile> OpenForAppend(const std::filesystem::path& path) {
  // The folder first, as itself: a junction or link there names nothing.
  // Held without delete sharing while the file is opened, it cannot be
  // renamed or replaced by a link meanwhile, so the file opened is the one
  // in it. The file itself, a link as the link, is then refused unless it
  // is a file on disk.
  const FileHandle folder(::CreateFileW(path.parent_path().wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
  // The entry's own attributes too, by its name: not every system tells a
  // link by the handle (Wine opens a POSIX link's target even so).
  const DWORD named = ::GetFileAttributesW(path.parent_path().wstring().c_str());
  BY_HANDLE_FILE_INFORMATION info{};
  if (folder.get() == INVALID_HANDLE_VALUE ||
      ::GetFileInformationByHandle(folder.get(), &info) == 0 || named == INVALID_FILE_ATTRIBUTES ||
      ((info.dwFileAttributes | named) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & named & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return nullptr;
  }
  HANDLE file = ::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto owner = std::make_unique<WindowsAppendOnlyFile>(file);
  if (!IsDiskFile(file)) return nullptr;
  return owner;
}

std::optional<std::string> ReadFileTail(const std::filesystem::path& path, std::size_t max_bytes,
                                        std::uint64_t* size) {
  HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const FileHandle owner(file);
  LARGE_INTEGER whole{};
  if (!IsDiskFile(file) || ::GetFileSizeEx(file, &whole) == 0) return std::nullopt;
  *size = static_cast<std::uint64_t>(whole.QuadPart);
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(*size, max_bytes));
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(*size - length);
  if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0) return std::nullopt;
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    DWORD n = 0;
    if (::ReadFile(file, bytes.data() + done, static_cast<DWORD>(length - done), &n, nullptr) ==
            0 ||
        n == 0) {
      return std::nullopt;
    }
    done += n;
  }
  return bytes;
}

namespace {

class WinReadOnlyFile final : public ReadOnlyFile {
 public:
  WinReadOnlyFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) : file_(file), info_(info) {}
  ~WinReadOnlyFile() override { ::CloseHandle(file_); }
  WinReadOnlyFile(const WinReadOnlyFile&) = delete;
  WinReadOnlyFile& operator=(const WinReadOnlyFile&) = delete;

  std::uint64_t Volume() const override { return info_.dwVolumeSerialNumber; }
  std::uint64_t Index() const override {
    return (static_cast<std::uint64_t>(info_.nFileIndexHigh) << 32) | info_.nFileIndexLow;
  }
  std::uint64_t Size() const override {
    return (static_cast<std::uint64_t>(info_.nFileSizeHigh) << 32) | info_.nFileSizeLow;
  }
  bool ReadAt(std::uint64_t offset, char* buffer, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      OVERLAPPED at{};
      const std::uint64_t position = offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD got = 0;
      const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 20));
      if (::ReadFile(file_, buffer + done, asked, &got, &at) == 0 || got == 0) return false;
      done += got;
    }
    return true;
  }

 private:
  HANDLE file_;
  BY_HANDLE_FILE_INFORMATION info_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsDiskFile(file) || ::GetFileInformationByHandle(file, &info) == 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<WinReadOnlyFile>(file, info);
}

bool ElevationMayPromptOnTerminal() { return false; }

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

void WriteTo(DWORD stream, std::string_view text) {
  HANDLE output = ::GetStdHandle(stream);
  if (output == nullptr || output == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD written = 0;
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode) != 0) {
    // The console takes UTF-16, whatever its code page.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    ::WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty() &&
         ::WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) !=
             0 &&
         written > 0) {
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteToStandardOutput(std::string_view text) { WriteTo(STD_OUTPUT_HANDLE, text); }
void WriteToStandardError(std::string_view text) { WriteTo(STD_ERROR_HANDLE, text); }

namespace {

// Set to anything, the host never waits for Enter at its end.
constexpr wchar_t kNoWaitVariable[] = L"PCDIAGHOST_NO_WAIT";

// Whether the host's console was made for it alone, as for a program
// started from Explorer, and standard input is that console: such a
// console closes as the host ends.
bool ConsoleOfItsOwn() {
  DWORD processes[2] = {};
  DWORD mode = 0;
  return ::GetConsoleProcessList(processes, 2) == 1 &&
         ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// At the host's end, after everything it wrote: on a console of its own it
// waits for Enter, so that the report and the summary can be read.
void WaitForEnterOnOwnConsole() {
  if (!ConsoleOfItsOwn() || ::GetEnvironmentVariableW(kNoWaitVariable, nullptr, 0) != 0) return;
  const bool chinese = LanguageFor(UserLocaleName()) == Language::kChinese;
  WriteToStandardError(chinese ? "按回车键关闭\n" : "Press Enter to close\n");
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  wchar_t typed[64];
  DWORD count = 0;
  while (::ReadConsoleW(input, typed, static_cast<DWORD>(std::size(typed)), &count, nullptr) != 0 &&
         count > 0) {
    if (std::wstring_view(typed, count).find_first_of(L"\r\n") != std::wstring_view::npos) return;
  }
}

}  // namespace

// The console shows the host's UTF-8 output, Chinese texts included; a
// console of the host's own waits for Enter before it closes.
void PrepareProcess() {
  ::SetConsoleOutputCP(CP_UTF8);
  std::atexit(&WaitForEnterOnOwnConsole);
}

std::wstring UserLocaleName() { return user_locale::FromRegistry(); }

namespace {

// `name` in the ANSI code page, as the library's paths hold it; empty when
// the code page lacks one of its characters.
std::string AnsiName(const std::wstring& name) {
  if (name.empty()) return {};
  BOOL lossy = FALSE;
  const int length =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(),
                            static_cast<int>(name.size()), nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), static_cast<int>(name.size()),
                        narrow.data(), length, nullptr, &lossy);
  return lossy ? std::string() : narrow;
}

// The tree below `dir`, whose member form is `member` (empty for the top,
// "" when it cannot be named); each folder that cannot be listed is passed.
bool WalkBelow(const std::filesystem::path& dir, const std::string& member, bool nameable,
               const std::function<void(const TreeEntry&)>& visit) {
  bool complete = true;
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return false;
    std::error_code entry_error;
    const std::filesystem::file_status status = it->symlink_status(entry_error);
    if (entry_error) {
      complete = false;
      continue;
    }
    const std::string name = AnsiName(it->path().filename().wstring());
    const bool named = nameable && !name.empty();
    TreeEntry entry;
    entry.directory = std::filesystem::is_directory(status);
    if (named) entry.member = member + name;
    entry.written = it->last_write_time(entry_error);
    if (std::filesystem::is_regular_file(status)) {
      entry.size = it->file_size(entry_error);
      visit(entry);
    } else if (entry.directory) {
      visit(entry);
      complete = WalkBelow(it->path(), entry.member + "\\", named, visit) && complete;
    }
  }
  return complete;
}

}  // namespace

bool WalkTree(const std::filesystem::path& dir,
              const std::function<void(const TreeEntry&)>& visit) {
  return WalkBelow(dir, "", true, visit);
}

// The console's modes are the console's own; a script cannot leave them
// changed for the host.
std::unique_ptr<TerminalModes> KeepTerminalModes() { return nullptr; }

std::filesystem::path ExecutableDir() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    if (length < size)
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

const char* LibraryFileName() { return AMBREL_LIBRARY_FILE_NAME; }

std::unique_ptr<LoadedLibrary> LoadLibraryAt(const std::filesystem::path& path,
                                             std::string* error) {
  // A full path: the loader looks nowhere else for the library itself.
  HMODULE module = ::LoadLibraryW(path.wstring().c_str());
  if (module == nullptr) {
    *error = "error " + std::to_string(::GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsLibrary>(module);
}

}  // namespace host
