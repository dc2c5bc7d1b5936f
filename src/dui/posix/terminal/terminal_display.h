// The POSIX display: a window drawn in a terminal, on its alternate screen,
// with the terminal in raw mode for the length of the modal loop. A window
// taller than the terminal scrolls (viewport.h); a terminal that cannot
// place its cursor gets the window as plain lines (line_form.h), with the
// same keys. Typed-ahead input is dropped when the loop begins, once the
// window is first drawn, and when the loop ends; pasted text, and more than
// one key arriving at once, answer nothing (only focus and scroll keys
// count there). A frame rewrites only the rows that changed when nothing
// moved. A hang-up, the end of input or a read error closes the window.
// While the loop runs (terminal_signals.h), the signal of a hang-up
// (SIGHUP) is ignored, any other signal that would end the process gives
// the terminal back first, and a stop (SIGTSTP) gives it back and stops;
// on continuing in the foreground the window takes the terminal again and
// is drawn anew, and in the background it waits for the foreground. A
// signal that the program handles or ignores itself is left alone.
#pragma once

#include <memory>
#include <string>

#include "dui/display.h"

namespace dui {

inline constexpr const char* kControllingTerminal = "/dev/tty";

enum class TerminalMode {
  kScreen,  // drawn in place, on the alternate screen
  kLines,   // printed as plain lines, with no escape sequences
};

// The mode for a terminal of the type `term` (the variable TERM, null when
// it is not set): lines when it is unset, empty or "dumb".
TerminalMode TerminalModeFor(const char* term);

// A display in the terminal at `path`; null when it cannot be opened or is
// not a terminal. It never becomes the process's controlling terminal.
std::unique_ptr<Display> OpenTerminalDisplay(const std::string& path,
                                             TerminalMode mode = TerminalMode::kScreen);

}  // namespace dui
