#include "win/key_input.h"

namespace dui::win {
namespace {

KeyInput Taken(Input::Kind kind, char32_t key = 0) {
  return KeyInput{true, true, Input{kind, key}};
}

}  // namespace

KeyInput TranslateKey(UINT message, WPARAM key, bool shift) {
  switch (message) {
    case WM_KEYDOWN:
      switch (key) {
        case VK_TAB:
          return Taken(shift ? Input::Kind::kPrevious : Input::Kind::kNext);
        case VK_LEFT:
        case VK_UP:
          return Taken(Input::Kind::kPrevious);
        case VK_RIGHT:
        case VK_DOWN:
          return Taken(Input::Kind::kNext);
        case VK_RETURN:
        case VK_SPACE:
          return Taken(Input::Kind::kActivate);
        case VK_ESCAPE:
          return Taken(Input::Kind::kEscape);
        default:
          return KeyInput{};  // translated into WM_CHAR, or nothing
      }
    case WM_KEYUP:
      // A button clicks itself when Space comes up.
      return KeyInput{key == VK_SPACE, false, Input{}};
    case WM_CHAR:
      // Tab, Enter and Esc came as keys already; other control characters
      // mean nothing.
      if (key < 0x20 || key == 0x7F) return KeyInput{true, false, Input{}};
      return Taken(Input::Kind::kKey, static_cast<char32_t>(key));
    case WM_SYSKEYDOWN:
      if (key == VK_F4) return Taken(Input::Kind::kClose);
      return KeyInput{};
    default:
      return KeyInput{};
  }
}

}  // namespace dui::win
