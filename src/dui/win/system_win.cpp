// The executable's folder on Windows, in wide text, which names any folder.

#include <string>
#include <utility>

#include "platform/env.h"
#include "system.h"

namespace dui {

CDuiString ExecutableFolder() {
  std::wstring folder = platform::CurrentEnv().WideExecutablePath();
  if (folder.empty()) return {};
  folder.erase(folder.find_last_of(L"\\/") + 1);
  return CDuiString(std::move(folder));
}

}  // namespace dui
