// The keys of a Win32 window as the layer's inputs, as on the terminal:
// Tab and Shift-Tab, and the arrows, move the focus; Enter and Space click
// the focused button; Esc clicks the escape button; Alt-F4 closes; the
// characters typed are the buttons' shortcuts.
#pragma once

#include <windows.h>

#include "dui/display.h"

namespace dui::win {

struct KeyInput {
  // The message is the window's, not its controls': a focused button would
  // click itself on Space, and the layer clicks it instead.
  bool taken = false;
  bool has_input = false;
  Input input;
};

// What the keyboard message `message` with `key` (its wParam) means;
// `shift` tells whether Shift is down.
KeyInput TranslateKey(UINT message, WPARAM key, bool shift);

}  // namespace dui::win
