// Windows: CWindowWnd owns the display and runs the modal loop;
// WindowImplBase builds the controls from the layout that its subclass
// names and hands their notifications to Notify.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "dui/display.h"
#include "dui/dui_string.h"
#include "dui/paint_manager.h"

namespace dui {

// A window (HWND on Windows), a menu (HMENU).
using WindowHandle = void*;
using MenuHandle = void*;

// Window styles and arguments, with their Windows values.
inline constexpr std::uint32_t kStylePopup = 0x80000000;    // WS_POPUP
inline constexpr std::uint32_t kExStyleWindowEdge = 0x100;  // WS_EX_WINDOWEDGE
inline constexpr int kUseDefault = INT_MIN;                 // CW_USEDEFAULT, 0x80000000
inline constexpr unsigned kSwpNoSize = 0x1;                 // SWP_NOSIZE
inline constexpr unsigned kSwpNoMove = 0x2;                 // SWP_NOMOVE
// The place above every window that is not topmost (HWND_TOPMOST).
inline const WindowHandle kTopmostWindow = reinterpret_cast<WindowHandle>(std::intptr_t{-1});

// What ShowModal returns besides the codes given to Close: the window was
// never made (no display, or its layout failed), or it was closed without
// one of its buttons (on the terminal Ctrl-C, Ctrl-D, end of input,
// hang-up; on Windows WM_CLOSE, Alt-F4, WM_QUIT, the end of the session;
// Esc without an escape button).
inline constexpr int kModalNoWindow = -1;
inline constexpr int kModalDismissed = 0;

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  // The name of the window class.
  virtual const wchar_t* GetWindowClassName() const = 0;

  // Makes the window; null, with no window made, when there is no display
  // or OnCreate fails. The class, name, parent, styles, position and size
  // are the display's: a Win32 window takes them, the terminal none. The
  // menu is not used.
  WindowHandle Create(WindowHandle parent, const wchar_t* name, std::uint32_t style,
                      std::uint32_t ex_style, int x, int y, int cx, int cy,
                      MenuHandle menu = nullptr);
  // The display's handle of the window (the HWND on Windows): null until
  // Create made the window, and again once it is destroyed.
  WindowHandle GetHWND() const;
  void CenterWindow();
  // Only the place in the stacking order is kept (kTopmostWindow).
  bool SetWindowPos(WindowHandle insert_after, int x, int y, int cx, int cy, unsigned flags);
  // Runs the modal loop until Close, destroys the window and returns the
  // code; kModalNoWindow at once when there is no window.
  int ShowModal();
  // Ends the modal loop with `code`.
  void Close(int code);
  // Hands the message to the display, which minimises the window on
  // WM_SYSCOMMAND with SC_MINIMIZE; 0 when there is no window.
  std::intptr_t SendMessageW(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

 protected:
  // Called by Create once the display is open; false destroys the window.
  virtual bool OnCreate() { return true; }
  virtual void OnPaint(Display& display);
  // An input for the window's controls, not a close.
  virtual void OnInput(const Input& input);
  // Called when the window has been destroyed. The object stays alive.
  virtual void OnFinalMessage() {}
  // Null while there is no window.
  Display* GetDisplay() const { return display_.get(); }

 private:
  void Dispatch(const Input& input);

  std::unique_ptr<Display> display_;
  bool closed_ = false;
  int code_ = kModalDismissed;
};

class WindowImplBase : public CWindowWnd, public INotifyUI {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override;

  // Drops every notification but clicks, which go to OnClick.
  void Notify(Notification& msg) override;

  // The window's controls.
  CPaintManagerUI& GetPaintManager() { return paint_manager_; }

 protected:
  // The layout file, relative to the resource folder.
  virtual CDuiString GetSkinFile() = 0;
  // A click on one of the window's controls; does nothing here.
  virtual void OnClick(Notification& msg);

  bool OnCreate() override;
  void OnPaint(Display& display) override;
  // Keys go to the controls; Esc without an escape button closes the window.
  void OnInput(const Input& input) override;

 private:
  CPaintManagerUI paint_manager_;
};

}  // namespace dui
