// No window is shown on Windows yet: a Win32 display takes this place later.

#include "system.h"

namespace dui {

std::unique_ptr<Display> OpenSystemDisplay() { return nullptr; }

}  // namespace dui
