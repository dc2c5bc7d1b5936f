// The window of the Win32 display and its messages, and its child controls.
#include "win/window_win.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "system.h"
#include "win/metrics_win.h"

namespace dui::win {

namespace {

constexpr wchar_t kNameProperty[] = L"DuiName";

}  // namespace

WinDisplay::~WinDisplay() {
  EndModal();
  DestroyChildren();
  window_.reset();
}

bool WinDisplay::Create(const WindowParams& params) {
  class_ = std::make_unique<WindowClass>(params.class_name, &WinDisplay::Procedure);
  if (!class_->usable()) return false;
  view_class_name_ = std::wstring(params.class_name) + L"View";
  view_class_ = std::make_unique<WindowClass>(view_class_name_.c_str(), &WinDisplay::Procedure);
  const win::ScopedManifestActivation manifest(ThisModule());
  const ScopedPerMonitorDpi aware;
  window_.reset(::CreateWindowExW(params.ex_style, params.class_name, params.name, params.style,
                                  params.x, params.y, params.cx, params.cy,
                                  static_cast<HWND>(params.parent), nullptr, ThisModule(), this));
  return window_.get() != nullptr;
}

void WinDisplay::Attach(CControlUI& root) {
  root_ = &root;
  if (!root.GetText().IsEmpty()) ::SetWindowTextW(hwnd(), root.GetText());
  Build(WindowDpi(hwnd()), nullptr);
}

void WinDisplay::Center() {
  // In the window's own pixels, as Build placed it (not scaled to 96 DPI).
  const ScopedPerMonitorDpi aware;
  const RECT work = WorkArea(hwnd());
  RECT window{};
  if (!::GetWindowRect(hwnd(), &window)) return;
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  const int x = work.left + std::max<int>((work.right - work.left - width) / 2, 0);
  const int y = work.top + std::max<int>((work.bottom - work.top - height) / 2, 0);
  ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinDisplay::SetTopmost() {
  ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

std::intptr_t WinDisplay::SendWindowMessage(unsigned message, std::uintptr_t wparam,
                                            std::intptr_t lparam) {
  return ::SendMessageW(hwnd(), message, wparam, lparam);
}

bool WinDisplay::BeginModal() {
  quit_ = false;
  ::ShowWindow(hwnd(), SW_SHOW);
  ::SetForegroundWindow(hwnd());
  // Underlines and focus rectangles as the user's setting has them:
  // always, or once the keyboard is used.
  BOOL cues = FALSE;
  ::SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0);
  ::SendMessageW(hwnd(), WM_CHANGEUISTATE,
                 MAKEWPARAM(cues ? UIS_CLEAR : UIS_SET, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
  modal_ = true;
  return true;
}

void WinDisplay::Draw(const View& view) {
  // A button that counts only once the whole view has been seen is
  // disabled (greyed) until then, for the layer and on the screen.
  const bool seen = WholeViewSeen();
  for (Child& child : children_) {
    if (!child.control->IsReadFirst()) continue;
    child.control->SetEnabled(seen);
    if ((::IsWindowEnabled(child.window) != FALSE) != seen) ::EnableWindow(child.window, seen);
  }
  drawn_focus_ = view.focus;
  if (view.root != nullptr) ShowChildren(*view.root, true);
  focus_ = WindowOf(view.focus);
  for (const Child& child : children_) {
    if (!child.control->IsClickable()) continue;
    const LONG_PTR style = child.window == focus_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if ((::GetWindowLongPtrW(child.window, GWL_STYLE) & BS_TYPEMASK) != style) {
      ::SendMessageW(child.window, BM_SETSTYLE, static_cast<WPARAM>(style), TRUE);
    }
  }
  if (focus_ != nullptr && ::GetFocus() != focus_ && !::IsIconic(hwnd())) ::SetFocus(focus_);
}

Input WinDisplay::NextInput() {
  while (inputs_.empty()) {
    MSG msg{};
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT: the loop ends, and the quit goes on to the loop outside.
      quit_ = true;
      quit_code_ = static_cast<int>(msg.wParam);
      return Input{Input::Kind::kClose};
    }
    if (got < 0) return Input{Input::Kind::kClose};
    if (TakeKey(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  const Input input = inputs_.front();
  inputs_.pop_front();
  return input;
}

void WinDisplay::EndModal() {
  if (!modal_) return;
  modal_ = false;
  inputs_.clear();
  ::ShowWindow(hwnd(), SW_HIDE);
  if (quit_) ::PostQuitMessage(quit_code_);
  quit_ = false;
}

LRESULT CALLBACK WinDisplay::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);  // the display may go next
  }
  auto* self = reinterpret_cast<WinDisplay*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    LRESULT result = 0;
    if (self->Handle(window, message, wparam, lparam, &result)) return result;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

bool WinDisplay::Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_COMMAND:
      // A click from a button (the mouse, BM_CLICK from another program),
      // but none while the window is minimised, nor from a disabled one.
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0 && !::IsIconic(hwnd()) &&
          ::IsWindowEnabled(reinterpret_cast<HWND>(lparam))) {
        if (const CControlUI* control = ControlOf(reinterpret_cast<HWND>(lparam))) {
          Queue(Input{Input::Kind::kClick, 0, control});
        }
      }
      return true;
    case WM_VSCROLL:
      if (window != view_.get()) return false;
      ScrollBy(wparam);
      return true;
    case WM_MOUSEWHEEL:
      if (scroller_.part == nullptr || ::IsIconic(hwnd())) return false;
      ScrollTo(scroller_.position -
               GET_WHEEL_DELTA_WPARAM(wparam) * 3 * Scale(kScrollLine, dpi_) / WHEEL_DELTA);
      return true;
    case WM_DPICHANGED: {
      // The system's rectangle for the new DPI gives the place; the size
      // is the layout's at that DPI.
      Build(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      Queue(Input{Input::Kind::kRedraw});
      return true;
    }
    default:
      break;
  }
  if (window != hwnd()) return false;
  switch (message) {
    case WM_CLOSE:  // Alt-F4, the system menu, another program: no answer
      Queue(Input{Input::Kind::kClose});
      return true;
    case WM_QUERYENDSESSION:
      *result = TRUE;
      return true;
    case WM_ENDSESSION:
      if (wparam != FALSE) Queue(Input{Input::Kind::kClose});
      return true;
    case WM_SYSCOMMAND:
      // Minimised, by its button too: the focus that the button took on
      // its click comes back to where it was once the window is restored.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && !::IsIconic(window)) restore_focus_ = drawn_focus_;
      return false;
    case WM_SIZE:
      // Restored: the focus as before the minimise, and drawn again, which
      // gives the focus back.
      if (wparam == SIZE_RESTORED && restore_focus_ != nullptr) {
        Queue(Input{Input::Kind::kFocus, 0, restore_focus_});
        restore_focus_ = nullptr;
      }
      if (wparam == SIZE_RESTORED) Queue(Input{Input::Kind::kRedraw});
      return false;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && focus_ != nullptr && !::IsIconic(window)) {
        ::SetFocus(focus_);
        return true;
      }
      return false;
    case WM_NCHITTEST:
      // The window has no title bar: a person moves it by its background.
      *result = ::DefWindowProcW(window, message, wparam, lparam);
      if (*result == HTCLIENT) *result = HTCAPTION;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = ::BeginPaint(window, &paint);
      RECT client{};
      ::GetClientRect(window, &client);
      ::FrameRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOWFRAME));
      ::EndPaint(window, &paint);
      return true;
    }
    default:
      return false;
  }
}

void WinDisplay::Queue(const Input& input) {
  inputs_.push_back(input);
  ::PostMessageW(hwnd(), WM_NULL, 0, 0);
}

void WinDisplay::DestroyChildren() {
  for (Child& child : children_) {
    if (child.name.get() != 0) ::RemovePropW(child.window, kNameProperty);
    ::DestroyWindow(child.window);
  }
  children_.clear();
  hint_.reset();
  view_.reset();
  focus_ = nullptr;
}

void WinDisplay::AddChildren(CControlUI& control) {
  for (int i = 0; i < control.GetCount(); ++i) {
    CControlUI& child = *control.GetItemAt(i);
    const std::wstring_view kind = child.GetClass();
    if (kind == L"Label" || kind == L"Button") {
      AddChild(child, kind == L"Button");
    } else {
      AddChildren(child);
    }
  }
}

void WinDisplay::AddChild(CControlUI& control, bool button) {
  // The control's place, inside its padding: in the scrolled part (or
  // moved into it), relative to it; below it, moved up by what the part
  // gave away, and below the buttons' row down by what the line beside
  // the buttons takes more.
  const Geometry& g = control.GetGeometry();
  const Rect& pos = control.GetPos();
  const int width = std::max(pos.Width() - Scale(g.padding.left + g.padding.right, dpi_), 0);
  const int height = std::max(pos.Height() - Scale(g.padding.top + g.padding.bottom, dpi_), 0);
  int x = pos.left + Scale(g.padding.left, dpi_);
  int y = pos.top + Scale(g.padding.top, dpi_);
  HWND parent = hwnd();
  if (scroller_.part != nullptr) {
    const auto& moved = scroller_.moved;
    if (IsWithin(control, *scroller_.part) ||
        std::find(moved.begin(), moved.end(), &control) != moved.end()) {
      parent = view_.get();
      x -= scroller_.place.left;
      y -= scroller_.place.top;
    } else if (pos.top >= scroller_.part_bottom) {
      y -= scroller_.shift;
      if (pos.top >= scroller_.row_bottom) y += scroller_.grow;
    }
  }
  DWORD style = WS_CHILD;
  if (button) {
    style |= BS_PUSHBUTTON | WS_TABSTOP;
  } else {
    style |= SS_NOPREFIX;
    style |= g.align == Align::kCenter ? SS_CENTER : g.align == Align::kRight ? SS_RIGHT : SS_LEFT;
  }
  HWND window = ::CreateWindowExW(0, button ? L"Button" : L"Static", control.GetText(), style, x, y,
                                  width, height, parent, nullptr, ThisModule(), nullptr);
  if (window == nullptr) return;
  if (font_.get() != nullptr) {
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  }
  Child child;
  child.control = &control;
  child.window = window;
  if (button) child.mnemonic = Mnemonic(control.GetText().str());
  if (!control.GetName().IsEmpty()) {
    child.name.reset(::GlobalAddAtomW(control.GetName()));
    if (child.name.get() != 0) {
      ::SetPropW(window, kNameProperty,
                 reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(child.name.get())));
    }
  }
  children_.push_back(std::move(child));
}

void WinDisplay::ShowChildren(const CControlUI& control, bool shown) {
  for (int i = 0; i < control.GetCount(); ++i) {
    const CControlUI& child = *control.GetItemAt(i);
    const bool child_shown = shown && control.IsChildShown(i);
    if (Child* own = ChildOf(&child)) {
      if (own->shown != child_shown) {
        ::ShowWindow(own->window, child_shown ? SW_SHOWNA : SW_HIDE);
        own->shown = child_shown;
      }
    }
    ShowChildren(child, child_shown);
  }
}

Child* WinDisplay::ChildOf(const CControlUI* control) {
  const auto found = std::find_if(children_.begin(), children_.end(),
                                  [control](const Child& c) { return c.control == control; });
  return found != children_.end() ? &*found : nullptr;
}

HWND WinDisplay::WindowOf(const CControlUI* control) {
  const Child* child = control != nullptr ? ChildOf(control) : nullptr;
  return child != nullptr ? child->window : nullptr;
}

const CControlUI* WinDisplay::ControlOf(HWND window) const {
  for (const Child& child : children_) {
    if (child.window == window) return child.control;
  }
  return nullptr;
}

}  // namespace dui::win

namespace dui {

std::unique_ptr<Display> OpenSystemDisplay() { return std::make_unique<win::WinDisplay>(); }

}  // namespace dui
