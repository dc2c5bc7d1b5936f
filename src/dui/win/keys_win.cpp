// The keyboard of the Win32 display: keys as the layer's inputs, Alt with
// a button's underlined letter, the keyboard cues.
#include "win/window_win.h"

#include <cstddef>
#include <cwctype>

#include "win/key_input.h"

namespace dui::win {

// The letter that a button's text marks with "&" for Alt, lower case; 0
// for none. "&&" is an ampersand.
wchar_t Mnemonic(const std::wstring& text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != L'&') continue;
    if (text[at + 1] != L'&') return static_cast<wchar_t>(::towlower(text[at + 1]));
    ++at;
  }
  return 0;
}

bool WinDisplay::TakeKey(const MSG& msg) {
  if (msg.hwnd != hwnd() && !::IsChild(hwnd(), msg.hwnd)) return false;
  const bool key_message = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
  // Minimised, the window answers no key: only a restore brings it back.
  if (key_message && ::IsIconic(hwnd())) return true;
  if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_MENU) ShowKeyboardCues();
  if (msg.message == WM_KEYDOWN && ScrollKey(msg.wParam)) return true;
  if (msg.message == WM_SYSCHAR) return ClickMnemonic(static_cast<wchar_t>(msg.wParam));
  const win::KeyInput key = win::TranslateKey(msg.message, msg.wParam, ::GetKeyState(VK_SHIFT) < 0);
  if (key.has_input) {
    if (key.input.kind == Input::Kind::kNext || key.input.kind == Input::Kind::kPrevious) {
      ShowKeyboardCues();
    }
    inputs_.push_back(key.input);
  }
  return key.taken;
}

void WinDisplay::ShowKeyboardCues() {
  ::SendMessageW(hwnd(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL | UISF_HIDEFOCUS),
                 0);
}

bool WinDisplay::ClickMnemonic(wchar_t letter) {
  const wchar_t lower = static_cast<wchar_t>(::towlower(letter));
  for (const Child& child : children_) {
    if (child.mnemonic != 0 && child.mnemonic == lower && child.shown &&
        ::IsWindowEnabled(child.window)) {
      Queue(Input{Input::Kind::kClick, 0, child.control});
      return true;
    }
  }
  return false;  // DefWindowProcW: the system's keys (Alt-Space), or a beep
}

}  // namespace dui::win
