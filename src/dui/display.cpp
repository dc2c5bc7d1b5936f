/*
 * Opens a window's display, preferring a factory set for tests, and tracks whether a window is
 * folded to its caption.
 */
#include "dui/display.h"

#include <utility>

#include "system.h"

namespace dui {
namespace {

// Returned by reference so that the setter can swap it; an empty factory tests false in
// OpenDisplay.
DisplayFactory& FactoryForTesting() {
  static DisplayFactory* const factory = new DisplayFactory();
  return *factory;
}

}  // namespace

std::unique_ptr<Display> OpenDisplay() {
  if (const DisplayFactory& factory = FactoryForTesting()) return factory();
  return OpenSystemDisplay();
}

DisplayFactory SetDisplayFactoryForTesting(DisplayFactory factory) {
  return std::exchange(FactoryForTesting(), std::move(factory));
}

}  // namespace dui

namespace dui {

bool CaptionFold::OnMessage(unsigned message, std::uintptr_t wparam) {
  if (message != kMsgSysCommand || wparam != kSysCommandMinimize) return false;
  folded_ = true;
  return true;
}

Input CaptionFold::Filter(const Input& input) {
  // A redraw passes without unfolding, so a new frame can show the folded window.
  if (!folded_ || input.kind == Input::Kind::kClose || input.kind == Input::Kind::kRedraw) {
    return input;
  }
  folded_ = false;
  return Input{Input::Kind::kRedraw};
}

}  // namespace dui
