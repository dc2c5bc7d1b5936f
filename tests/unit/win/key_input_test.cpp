// The keys of the Win32 display, as the layer's inputs. Shift-Tab is here
// rather than in the dialog's tests: a posted key does not change the
// keyboard state that Shift is read from.
#include <windows.h>

#include <gtest/gtest.h>

#include "win/key_input.h"

namespace {

using dui::Input;
using Kind = dui::Input::Kind;

TEST(WinKeyInput, KeysBecomeTheInputsOfTheTerminal) {
  const struct {
    const char* what;
    UINT message;
    WPARAM key;
    bool shift;
    bool taken;
    bool has_input;
    Kind kind;
    char32_t character;
  } cases[] = {
      {"Tab", WM_KEYDOWN, VK_TAB, false, true, true, Kind::kNext, 0},
      {"Shift-Tab", WM_KEYDOWN, VK_TAB, true, true, true, Kind::kPrevious, 0},
      {"Left", WM_KEYDOWN, VK_LEFT, false, true, true, Kind::kPrevious, 0},
      {"Up", WM_KEYDOWN, VK_UP, false, true, true, Kind::kPrevious, 0},
      {"Right", WM_KEYDOWN, VK_RIGHT, false, true, true, Kind::kNext, 0},
      {"Down, Shift aside", WM_KEYDOWN, VK_DOWN, true, true, true, Kind::kNext, 0},
      {"Enter", WM_KEYDOWN, VK_RETURN, false, true, true, Kind::kActivate, 0},
      {"Space", WM_KEYDOWN, VK_SPACE, false, true, true, Kind::kActivate, 0},
      {"Esc", WM_KEYDOWN, VK_ESCAPE, false, true, true, Kind::kEscape, 0},
      {"Alt-F4", WM_SYSKEYDOWN, VK_F4, false, true, true, Kind::kClose, 0},
      {"a shortcut", WM_CHAR, L'a', false, true, true, Kind::kKey, U'a'},
      {"a shortcut in upper case", WM_CHAR, L'X', true, true, true, Kind::kKey, U'X'},
      {"a character of no shortcut", WM_CHAR, 0x540C, false, true, true, Kind::kKey, U'\u540C'},
      // Keys that the controls or the system keep.
      {"a letter's key, before it is a character", WM_KEYDOWN, 'A', false, false, false,
       Kind::kRedraw, 0},
      {"F1", WM_KEYDOWN, VK_F1, false, false, false, Kind::kRedraw, 0},
      {"Alt-Space, the system menu", WM_SYSKEYDOWN, VK_SPACE, false, false, false, Kind::kRedraw,
       0},
      {"Enter coming up", WM_KEYUP, VK_RETURN, false, false, false, Kind::kRedraw, 0},
      // Kept from the controls, with nothing for the layer.
      {"Space coming up", WM_KEYUP, VK_SPACE, false, true, false, Kind::kRedraw, 0},
      {"the character of Tab", WM_CHAR, L'\t', false, true, false, Kind::kRedraw, 0},
      {"the character of Esc", WM_CHAR, 0x1B, false, true, false, Kind::kRedraw, 0},
      {"Delete's character", WM_CHAR, 0x7F, false, true, false, Kind::kRedraw, 0},
      {"a mouse message", WM_LBUTTONDOWN, 0, false, false, false, Kind::kRedraw, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const dui::win::KeyInput key = dui::win::TranslateKey(c.message, c.key, c.shift);
    EXPECT_EQ(key.taken, c.taken);
    EXPECT_EQ(key.has_input, c.has_input);
    EXPECT_EQ(key.input.kind, c.kind);
    EXPECT_EQ(key.input.key, c.character);
  }
}

}  // namespace
