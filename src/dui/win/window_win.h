// The Windows display: a top-level window of the class that the window
// names, with a real child control for each of its labels ("Static") and
// buttons ("Button"), in the system's message font. Its own message loop
// turns keys into the layer's inputs, so that focus and clicks go through
// the paint manager as on the terminal; a button clicked with the mouse
// becomes a click of its control, and Alt with the letter that a button's
// text marks with "&" clicks that button. While the window is minimised it
// answers nothing but a restore, which gives the focus back to the button
// that had it before.
//
// The windows are made in the activation context of this module's own
// manifest, so that they get the classes of Common Controls 6, and aware of
// their monitor's DPI: the layout's lengths, the buttons' margins and the
// message font follow the window's DPI, and follow it again when it
// changes. The window stays within its monitor's work area: where the
// layout is taller, its tab layout (the notice) scrolls inside the window,
// the rest stays in place, and the whole view counts as seen once the
// scrolling has reached the notice's end. Until then a button that counts
// only then (readfirst) is disabled, and a line beside it says why. Where
// the fixed parts leave the notice too little room, they shrink (font and
// lengths at a smaller DPI), and then the labels below the buttons go into
// the scrolled part.
//
// Each named child carries its layout name as the window property
// "DuiName", a global atom, so that other programs (tests, accessibility
// tools) can find a control by its name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dui/controls.h"
#include "dui/display.h"
#include "win/layout_win.h"
#include "win/ui_handles.h"

namespace dui::win {

// A window class registered for the display's life.
class WindowClass {
 public:
  WindowClass(const wchar_t* name, WNDPROC procedure) : name_(name != nullptr ? name : L"") {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = ThisModule();
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name_.c_str();
    if (name_.empty()) return;
    owned_ = ::RegisterClassExW(&wc) != 0;
    // A window of the same class still up (a second dialog) keeps its
    // registration, and its owner unregisters it.
    usable_ = owned_ || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }
  ~WindowClass() {
    if (owned_) ::UnregisterClassW(name_.c_str(), ThisModule());
  }
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;

  bool usable() const { return usable_; }

 private:
  std::wstring name_;
  bool owned_ = false;
  bool usable_ = false;
};

// A child control of the window, for one label or button.
struct Child {
  CControlUI* control = nullptr;
  HWND window = nullptr;
  win::UniqueGlobalAtom name;
  wchar_t mnemonic = 0;
  bool shown = false;
};

// Where the part that scrolls is, when the layout does not fit: its place
// in the window, how tall its content is, what else goes into it, and the
// line beside the buttons that says Agree does not count yet.
struct Scroller {
  CControlUI* part = nullptr;
  RECT place{};         // in the window's client area
  int content = 0;      // the height of what scrolls
  int part_bottom = 0;  // the part's bottom, as first arranged
  int shift = 0;        // how far what lies below the part moves up
  int position = 0;     // the first row shown
  bool seen_end = false;
  // The labels below the buttons (the keys hint), moved below the notice
  // in the scrolled part where the window has no room for them.
  std::vector<CControlUI*> moved;
  // The line beside the buttons, in the window's client area; empty when
  // none. What lies below the buttons' row moves down by `grow` where the
  // line is taller than the row.
  RECT hint{};
  int row_bottom = 0;  // of the buttons' row, as arranged
  int grow = 0;
};

// One step of the notice's scrolling by line (arrow of the scroll bar, a
// notch of the wheel takes three).
constexpr int kScrollLine = 16;

// The letter that a button's text marks with "&" for Alt, lower case; 0
// for none. "&&" is an ampersand.
wchar_t Mnemonic(const std::wstring& text);

class WinDisplay final : public Display {
 public:
  WinDisplay() = default;
  ~WinDisplay() override;
  WinDisplay(const WinDisplay&) = delete;
  WinDisplay& operator=(const WinDisplay&) = delete;

  bool Create(const WindowParams& params) override;
  void Attach(CControlUI& root) override;
  void* NativeHandle() override { return hwnd(); }
  // In the middle of the work area of the window's monitor.
  void Center() override;
  void SetTopmost() override;
  std::intptr_t SendWindowMessage(unsigned message, std::uintptr_t wparam,
                                  std::intptr_t lparam) override;
  bool BeginModal() override;
  void Draw(const View& view) override;
  Input NextInput() override;
  bool WholeViewSeen() const override { return scroller_.part == nullptr || scroller_.seen_end; }
  void EndModal() override;

 private:
  HWND hwnd() const { return window_.get(); }

  // window_win.cpp: the window and its messages, the child controls.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The window's own messages, and the scrolled part's; false leaves one
  // to DefWindowProcW.
  bool Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  // An input from the window procedure, which may run inside another
  // program's SendMessage: the loop is woken to hand it on.
  void Queue(const Input& input);
  void DestroyChildren();
  void AddChildren(CControlUI& control);
  void AddChild(CControlUI& control, bool button);
  // The line beside the buttons, while Agree does not count yet.
  void MakeHint();
  // Shows the children of the controls shown, hides the others.
  void ShowChildren(const CControlUI& control, bool shown);
  Child* ChildOf(const CControlUI* control);
  HWND WindowOf(const CControlUI* control);
  const CControlUI* ControlOf(HWND window) const;

  // keys_win.cpp: keyboard and focus.
  // Keys for the window become the layer's inputs; true when `msg` was one.
  bool TakeKey(const MSG& msg);
  // Alt pressed, or the focus moved by keys: the underlines and the focus
  // rectangle are shown, as Windows' dialogs show them.
  void ShowKeyboardCues();
  // Alt with a letter: a click of the shown button whose text marks it.
  bool ClickMnemonic(wchar_t letter);

  // notice_scroll_win.cpp: the scrolled notice.
  // The keys that scroll the notice where it scrolls; true when `key` did.
  bool ScrollKey(WPARAM key);
  // A scroll bar's request (WM_VSCROLL's wParam).
  void ScrollBy(WPARAM request);
  // Shows the notice from row `position`, kept within its content.
  void ScrollTo(int position);
  // The window that the notice scrolls in, with its scroll bar; the pages
  // are laid out again in the room beside the bar.
  void MakeView(GdiMeasurer& measurer);

  // layout_win.cpp: the layout at a DPI.
  // Lays the controls out at `dpi` and makes their windows anew; the
  // window takes the layout's size, within its monitor's work area, at
  // `place`'s corner when given.
  void Build(int dpi, const RECT* place);
  // Fits the layout arranged at `size` into `max_height`: where it is
  // taller, its tab layout keeps the room that the rest leaves, and scrolls
  // its pages; with `last`, the labels below the buttons go into the
  // scrolled part where that leaves the notice too little room. False
  // when the notice would keep less than its least room.
  bool Fit(Size& size, int max_height, GdiMeasurer& measurer, bool last);
  // Where the line beside the buttons of the button that waits for the
  // whole view goes, and how far it makes their row grow.
  void PlaceHint(GdiMeasurer& measurer);

  std::unique_ptr<WindowClass> class_;
  std::unique_ptr<WindowClass> view_class_;
  std::wstring view_class_name_;
  win::UniqueFont font_;
  win::UniqueWindow window_;
  win::UniqueWindow view_;
  win::UniqueWindow hint_;
  CControlUI* root_ = nullptr;
  int dpi_ = kBaseDpi;
  Scroller scroller_;
  std::vector<Child> children_;
  std::deque<Input> inputs_;
  HWND focus_ = nullptr;
  // The focused button as last drawn, and the one to focus again once the
  // window is restored from a minimise.
  const CControlUI* drawn_focus_ = nullptr;
  const CControlUI* restore_focus_ = nullptr;
  bool modal_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
};

}  // namespace dui::win
