// The layer's system services through the platform layer. Resource paths
// are the system's own, built on the executable's folder as the system
// names it, so that a folder whose name holds a backslash is found too.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/env.h"
#include "system.h"

namespace dui {
namespace {

// Layouts and language files are a few kilobytes.
constexpr std::uint64_t kMaxResourceSize = 1 << 20;

}  // namespace

CDuiString ExecutableFolder() {
  platform::Env& env = platform::CurrentEnv();
  std::wstring folder = env.WideExecutablePath();
  if (folder.empty()) return {};
  folder.erase(folder.find_last_of(L'/') + 1);
  return CDuiString(std::move(folder));
}

bool ReadResourceFile(const CDuiString& path, std::string* bytes) {
  bytes->clear();
  std::unique_ptr<platform::ReadableFile> file = platform::CurrentEnv().OpenWideForRead(path.str());
  if (file == nullptr || file->Size() > kMaxResourceSize) return false;
  char buffer[4096];
  while (!file->AtEnd()) {
    const std::size_t n = file->Read(buffer, sizeof buffer);
    if (n < sizeof buffer && !file->AtEnd()) return false;  // a read error
    bytes->append(buffer, n);
    if (bytes->size() > kMaxResourceSize) return false;
  }
  return true;
}

}  // namespace dui
