// Who may change what runs as administrator, and who owns a folder, on
// Windows: not told. The
// folders' access lists are not read (Wine keeps none to read), so the
// installation's own rights on the host folder are relied on.

#include <string>

#include "platform/env.h"
#include "win/win_env.h"

namespace platform::win {

Status WinEnv::CheckOnlyAdministratorsChange(const std::wstring&) { return Status(); }

std::string WinEnv::OtherAccountOwning(const std::wstring&) { return std::string(); }

}  // namespace platform::win
