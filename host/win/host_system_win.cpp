// The host's system services on Windows: GetModuleFileNameW, and
// LoadLibraryW with the library's full path.

#include <windows.h>

#include <vector>

#include "host_system.h"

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

 private:
  HMODULE module_;
};

class WindowsAppendOnlyFile final : public AppendOnlyFile {
 public:
  explicit WindowsAppendOnlyFile(HANDLE file) : file_(file) {}
  ~WindowsAppendOnlyFile() override { ::CloseHandle(file_); }
  WindowsAppendOnlyFile(const WindowsAppendOnlyFile&) = delete;
  WindowsAppendOnlyFile& operator=(const WindowsAppendOnlyFile&) = delete;

  bool Append(const std::string& bytes) override {
    DWORD written = 0;
    return ::WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) !=
               0 &&
           written == bytes.size();
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> OpenForAppend(const std::filesystem::path& path) {
  // The entry itself, a link as the link, then refused unless it is a file
  // on disk.
  HANDLE file = ::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto owner = std::make_unique<WindowsAppendOnlyFile>(file);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK || ::GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return nullptr;
  }
  return owner;
}

void PrepareProcess() {}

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

const char* LibraryFileName() { return "Ambrel.dll"; }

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
