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

}  // namespace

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
