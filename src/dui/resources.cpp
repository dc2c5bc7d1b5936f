// Reading the layer's resource files (layouts, language files) through the
// platform layer, by their paths in the system's own wide form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "system.h"

namespace dui {
namespace {

// Layouts and language files are a few kilobytes.
constexpr std::uint64_t kMaxResourceSize = 1 << 20;

}  // namespace

CDuiString ResourcePath(const CDuiString& folder, const CDuiString& relative) {
#if defined(_WIN32)
  std::wstring path = folder.str() + relative.str();
  std::replace(path.begin(), path.end(), L'/', L'\\');
#else
  std::wstring tail = relative.str();
  std::replace(tail.begin(), tail.end(), L'\\', L'/');
  const std::wstring path = folder.str() + tail;
#endif
  return CDuiString(path);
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
