// On POSIX a window is drawn in the process's controlling terminal, as
// plain lines when its type (TERM) says it cannot place the cursor.

#include <cstdlib>

#include "posix/terminal/terminal_display.h"
#include "system.h"

namespace dui {

std::unique_ptr<Display> OpenSystemDisplay() {
  return OpenTerminalDisplay(kControllingTerminal, TerminalModeFor(std::getenv("TERM")));
}

}  // namespace dui
