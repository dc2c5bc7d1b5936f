// The executable's folder on POSIX, as the system names it: a folder whose
// name holds a backslash is found too.

#include <string>
#include <utility>

#include "platform/env.h"
#include "system.h"

namespace dui {

CDuiString ExecutableFolder() {
  std::wstring folder = platform::CurrentEnv().WideExecutablePath();
  if (folder.empty()) return {};
  folder.erase(folder.find_last_of(L'/') + 1);
  return CDuiString(std::move(folder));
}

}  // namespace dui
