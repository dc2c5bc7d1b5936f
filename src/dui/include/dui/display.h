// Where a window is shown and where its input comes from: the terminal on
// POSIX systems, a Win32 window on Windows, a scripted fake in tests. A
// display lives from the window's creation to its destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace dui {

class CControlUI;

// Messages and arguments, with their Windows values.
inline constexpr unsigned kMsgSysCommand = 0x0112;             // WM_SYSCOMMAND
inline constexpr std::uintptr_t kSysCommandMinimize = 0xF020;  // SC_MINIMIZE

// One input that a display hands to its window.
struct Input {
  enum class Kind {
    kRedraw,    // nothing for the controls; the display wants a new frame
    kNext,      // focus the next button
    kPrevious,  // focus the previous button
    kActivate,  // click the focused button
    kKey,       // a character key; `key` holds it
    kEscape,    // click the window's escape button
    kClick,     // a click on a button; `control` is the button
    kFocus,     // focus `control`, a button, without clicking it
    kClose,     // the person or the system closes the window
  };
  Kind kind = Kind::kRedraw;
  char32_t key = 0;
  const CControlUI* control = nullptr;
};

// What a display draws: the window's controls, the focused button, and
// whether the window is folded to its caption (set only by a display that
// folds the window itself, as the terminal does; see CaptionFold).
struct View {
  CControlUI* root = nullptr;  // the display may place them anew (arrange.h)
  const CControlUI* focus = nullptr;
  bool minimised = false;
};

// What the window asks for when it is made; the Windows display makes a
// window of this class, name and style, and the others need none of it.
struct WindowParams {
  const wchar_t* class_name = nullptr;
  const wchar_t* name = nullptr;
  void* parent = nullptr;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

class Display {
 public:
  virtual ~Display() = default;
  // Makes the window itself; false when it cannot be made.
  virtual bool Create(const WindowParams& params) {
    static_cast<void>(params);
    return true;
  }
  // The window's controls, once its layout is loaded: they live as long
  // as the display. The display sizes the window to them.
  virtual void Attach(CControlUI& root) { static_cast<void>(root); }
  // The system's handle of the window (HWND on Windows); a handle of no
  // meaning to the system, but never null, elsewhere.
  virtual void* NativeHandle() { return this; }
  virtual void Center() = 0;
  // Keeps the window above the others; nothing where there are no others.
  virtual void SetTopmost() = 0;
  // A message for the window, as Windows' SendMessageW takes it; 0 for
  // those the display does not know.
  virtual std::intptr_t SendWindowMessage(unsigned message, std::uintptr_t wparam,
                                          std::intptr_t lparam) {
    static_cast<void>(message);
    static_cast<void>(wparam);
    static_cast<void>(lparam);
    return 0;
  }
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

// Minimising where no window manager does it: SC_MINIMIZE folds the window
// to its caption, and the next input, a close aside, unfolds it and does
// nothing more.
class CaptionFold {
 public:
  // Folds on WM_SYSCOMMAND with SC_MINIMIZE; true when it did.
  bool OnMessage(unsigned message, std::uintptr_t wparam);
  // The input to hand on: a redraw in place of the one that unfolds.
  Input Filter(const Input& input);
  bool folded() const { return folded_; }

 private:
  bool folded_ = false;
};

// A new display for a window; null where no window can be shown.
std::unique_ptr<Display> OpenDisplay();

using DisplayFactory = std::function<std::unique_ptr<Display>()>;
// Makes OpenDisplay() use `factory`; an empty one restores the system's.
// Returns the factory in use before.
DisplayFactory SetDisplayFactoryForTesting(DisplayFactory factory);

}  // namespace dui
