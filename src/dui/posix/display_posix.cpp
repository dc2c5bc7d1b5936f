// On POSIX a window is drawn in the process's controlling terminal.

#include "posix/terminal/terminal_display.h"
#include "system.h"

namespace dui {

std::unique_ptr<Display> OpenSystemDisplay() { return OpenTerminalDisplay(kControllingTerminal); }

}  // namespace dui
