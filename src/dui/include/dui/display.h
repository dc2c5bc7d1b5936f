// Where a window is shown and where its input comes from: the terminal on
// POSIX systems, a Win32 window on Windows, a scripted fake in tests. A
// display lives from the window's creation to its destruction.
#pragma once

#include <functional>
#include <memory>

namespace dui {

class CControlUI;

// One input that a display hands to its window.
struct Input {
  enum class Kind {
    kRedraw,    // nothing for the controls; the display wants a new frame
    kNext,      // focus the next button
    kPrevious,  // focus the previous button
    kActivate,  // click the focused button
    kKey,       // a character key; `key` holds it
    kEscape,    // click the window's escape button
    kClose,     // the person or the system closes the window
  };
  Kind kind = Kind::kRedraw;
  char32_t key = 0;
};

// What a display draws: the window's controls, the focused button, and
// whether the window is folded to its caption.
struct View {
  const CControlUI* root = nullptr;
  const CControlUI* focus = nullptr;
  bool minimised = false;
};

class Display {
 public:
  virtual ~Display() = default;
  virtual void Center() = 0;
  // Keeps the window above the others; nothing where there are no others.
  virtual void SetTopmost() = 0;
  // Makes the display ready for a modal loop; false when it cannot be.
  virtual bool BeginModal() = 0;
  virtual void Draw(const View& view) = 0;
  // Waits for the next input of the modal loop.
  virtual Input NextInput() = 0;
  // Whether every part of the view has been on screen since the window
  // was made, so that a person could have read all of it; true where the
  // whole view is always shown.
  virtual bool WholeViewSeen() const { return true; }
  // Gives back what BeginModal took; also done when the display is destroyed.
  virtual void EndModal() = 0;
};

// A new display for a window; null where no window can be shown.
std::unique_ptr<Display> OpenDisplay();

using DisplayFactory = std::function<std::unique_ptr<Display>()>;
// Makes OpenDisplay() use `factory`; an empty one restores the system's.
// Returns the factory in use before.
DisplayFactory SetDisplayFactoryForTesting(DisplayFactory factory);

}  // namespace dui
