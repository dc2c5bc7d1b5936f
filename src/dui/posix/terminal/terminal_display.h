// The POSIX display: a window drawn in a terminal, on its alternate screen,
// with the terminal in raw mode for the length of the modal loop. Typed-ahead
// input is dropped when the loop begins and when it ends. A hang-up, the
// end of input or a read error closes the window; while the loop runs, the
// signal of a hang-up (SIGHUP) is ignored unless the program handles it.
#pragma once

#include <memory>
#include <string>

#include "dui/display.h"

namespace dui {

inline constexpr const char* kControllingTerminal = "/dev/tty";

// A display in the terminal at `path`; null when it cannot be opened or is
// not a terminal. It never becomes the process's controlling terminal.
std::unique_ptr<Display> OpenTerminalDisplay(const std::string& path);

}  // namespace dui
