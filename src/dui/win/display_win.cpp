// The Windows display: a top-level window of the class that the window
// names, with a real child control for each of its labels ("Static") and
// buttons ("Button"), in the system's message font. Its own message loop
// turns keys into the layer's inputs, so that focus and clicks go through
// the paint manager as on the terminal; a button clicked with the mouse
// becomes a click of its control.
//
// Each named child carries its layout name as the window property
// "DuiName", a global atom, so that other programs (tests, accessibility
// tools) can find a control by its name.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dui/arrange.h"
#include "dui/controls.h"
#include "system.h"
#include "win/key_input.h"
#include "win/ui_handles.h"

namespace dui {
namespace {

constexpr wchar_t kNameProperty[] = L"DuiName";
// The width of a window whose layout gives none.
constexpr int kDefaultWidth = 480;
// A button's face around its text, and its least width.
constexpr int kButtonMarginX = 16;
constexpr int kButtonMarginY = 7;
constexpr int kMinButtonWidth = 88;

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// The font that the system gives message boxes.
win::UniqueFont MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
    // Systems before Vista know the record without its last member.
    metrics.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
      return win::UniqueFont();
    }
  }
  return win::UniqueFont(::CreateFontIndirectW(&metrics.lfMessageFont));
}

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

// Texts measured as the child controls draw them.
class GdiMeasurer final : public TextMeasurer {
 public:
  explicit GdiMeasurer(HFONT font) : dc_(::CreateCompatibleDC(nullptr)) {
    if (dc_.get() == nullptr) return;
    if (font != nullptr) previous_ = ::SelectObject(dc_.get(), font);
    TEXTMETRICW metrics{};
    if (::GetTextMetricsW(dc_.get(), &metrics)) line_ = metrics.tmHeight;
  }
  ~GdiMeasurer() override {
    if (previous_ != nullptr) ::SelectObject(dc_.get(), previous_);
  }
  GdiMeasurer(const GdiMeasurer&) = delete;
  GdiMeasurer& operator=(const GdiMeasurer&) = delete;

  Size Measure(const CControlUI& control, int width) override {
    const std::wstring& text = control.GetText().str();
    const int length = static_cast<int>(text.size());
    if (control.IsClickable()) {
      SIZE extent{};
      if (dc_.get() != nullptr) ::GetTextExtentPoint32W(dc_.get(), text.c_str(), length, &extent);
      return Size{std::max<int>(extent.cx + 2 * kButtonMarginX, kMinButtonWidth),
                  line_ + 2 * kButtonMarginY};
    }
    if (text.empty() || dc_.get() == nullptr) return Size{0, line_};
    RECT rect{0, 0, std::max(width, 1), 0};
    ::DrawTextW(dc_.get(), text.c_str(), length, &rect,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    return Size{static_cast<int>(rect.right), std::max<int>(rect.bottom, line_)};
  }

 private:
  win::UniqueMemoryDc dc_;
  HGDIOBJ previous_ = nullptr;
  int line_ = 16;
};

// A child control of the window, for one label or button.
struct Child {
  const CControlUI* control = nullptr;
  HWND window = nullptr;
  win::UniqueGlobalAtom name;
  bool shown = false;
};

class WinDisplay final : public Display {
 public:
  WinDisplay() = default;
  ~WinDisplay() override {
    EndModal();
    for (Child& child : children_) {
      if (child.name.get() != 0) ::RemovePropW(child.window, kNameProperty);
    }
    window_.reset();  // its children with it
    children_.clear();
  }
  WinDisplay(const WinDisplay&) = delete;
  WinDisplay& operator=(const WinDisplay&) = delete;

  bool Create(const WindowParams& params) override {
    class_ = std::make_unique<WindowClass>(params.class_name, &WinDisplay::Procedure);
    if (!class_->usable()) return false;
    font_ = MessageFont();
    window_.reset(::CreateWindowExW(params.ex_style, params.class_name, params.name, params.style,
                                    params.x, params.y, params.cx, params.cy,
                                    static_cast<HWND>(params.parent), nullptr, ThisModule(), this));
    return window_.get() != nullptr;
  }

  void Attach(CControlUI& root) override {
    if (!root.GetText().IsEmpty()) ::SetWindowTextW(hwnd(), root.GetText());
    GdiMeasurer measurer(font_.get());
    const Size size = ArrangeWindow(root, kDefaultWidth, measurer);
    AddChildren(root);
    RECT frame{0, 0, size.cx, size.cy};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE)));
    ::SetWindowPos(hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void* NativeHandle() override { return hwnd(); }

  // In the middle of the work area, the screen without the taskbar.
  void Center() override {
    RECT work{};
    RECT window{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) ||
        !::GetWindowRect(hwnd(), &window)) {
      return;
    }
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int x = work.left + std::max<int>((work.right - work.left - width) / 2, 0);
    const int y = work.top + std::max<int>((work.bottom - work.top - height) / 2, 0);
    ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void SetTopmost() override {
    ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }

  std::intptr_t SendWindowMessage(unsigned message, std::uintptr_t wparam,
                                  std::intptr_t lparam) override {
    return ::SendMessageW(hwnd(), message, wparam, lparam);
  }

  bool BeginModal() override {
    quit_ = false;
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
    modal_ = true;
    return true;
  }

  void Draw(const View& view) override {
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

  Input NextInput() override {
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

  void EndModal() override {
    if (!modal_) return;
    modal_ = false;
    inputs_.clear();
    ::ShowWindow(hwnd(), SW_HIDE);
    if (quit_) ::PostQuitMessage(quit_code_);
    quit_ = false;
  }

 private:
  HWND hwnd() const { return window_.get(); }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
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

  // The window's own messages; false leaves one to DefWindowProcW.
  bool Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
          if (const CControlUI* control = ControlOf(reinterpret_cast<HWND>(lparam))) {
            Queue(Input{Input::Kind::kClick, 0, control});
          }
        }
        return true;
      case WM_CLOSE:  // Alt-F4, the system menu, another program: no answer
        Queue(Input{Input::Kind::kClose});
        return true;
      case WM_QUERYENDSESSION:
        *result = TRUE;
        return true;
      case WM_ENDSESSION:
        if (wparam != FALSE) Queue(Input{Input::Kind::kClose});
        return true;
      case WM_SIZE:
        // Restored: draw again, which gives the focus back.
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

  // Keys for the window become the layer's inputs; true when `msg` was one.
  bool TakeKey(const MSG& msg) {
    if (msg.hwnd != hwnd() && !::IsChild(hwnd(), msg.hwnd)) return false;
    const win::KeyInput key =
        win::TranslateKey(msg.message, msg.wParam, ::GetKeyState(VK_SHIFT) < 0);
    if (key.has_input) inputs_.push_back(key.input);
    return key.taken;
  }

  // An input from the window procedure, which may run inside another
  // program's SendMessage: the loop is woken to hand it on.
  void Queue(const Input& input) {
    inputs_.push_back(input);
    ::PostMessageW(hwnd(), WM_NULL, 0, 0);
  }

  void AddChildren(const CControlUI& control) {
    for (int i = 0; i < control.GetCount(); ++i) {
      const CControlUI& child = *control.GetItemAt(i);
      const std::wstring_view kind = child.GetClass();
      if (kind == L"Label" || kind == L"Button") {
        AddChild(child, kind == L"Button");
      } else {
        AddChildren(child);
      }
    }
  }

  void AddChild(const CControlUI& control, bool button) {
    // The control's place, inside its padding.
    const Geometry& g = control.GetGeometry();
    const Rect& pos = control.GetPos();
    const int width = std::max(pos.Width() - g.padding.left - g.padding.right, 0);
    const int height = std::max(pos.Height() - g.padding.top - g.padding.bottom, 0);
    DWORD style = WS_CHILD;
    if (button) {
      style |= BS_PUSHBUTTON | WS_TABSTOP;
    } else {
      style |= SS_NOPREFIX;
      style |= g.align == Align::kCenter  ? SS_CENTER
               : g.align == Align::kRight ? SS_RIGHT
                                          : SS_LEFT;
    }
    HWND window = ::CreateWindowExW(0, button ? L"Button" : L"Static", control.GetText(), style,
                                    pos.left + g.padding.left, pos.top + g.padding.top, width,
                                    height, hwnd(), nullptr, ThisModule(), nullptr);
    if (window == nullptr) return;
    if (font_.get() != nullptr) {
      ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    }
    Child child;
    child.control = &control;
    child.window = window;
    if (!control.GetName().IsEmpty()) {
      child.name.reset(::GlobalAddAtomW(control.GetName()));
      if (child.name.get() != 0) {
        ::SetPropW(window, kNameProperty,
                   reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(child.name.get())));
      }
    }
    children_.push_back(std::move(child));
  }

  // Shows the children of the controls shown, hides the others.
  void ShowChildren(const CControlUI& control, bool shown) {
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

  Child* ChildOf(const CControlUI* control) {
    const auto found = std::find_if(children_.begin(), children_.end(),
                                    [control](const Child& c) { return c.control == control; });
    return found != children_.end() ? &*found : nullptr;
  }

  HWND WindowOf(const CControlUI* control) {
    const Child* child = control != nullptr ? ChildOf(control) : nullptr;
    return child != nullptr ? child->window : nullptr;
  }

  const CControlUI* ControlOf(HWND window) const {
    for (const Child& child : children_) {
      if (child.window == window) return child.control;
    }
    return nullptr;
  }

  std::unique_ptr<WindowClass> class_;
  win::UniqueFont font_;
  win::UniqueWindow window_;
  std::vector<Child> children_;
  std::deque<Input> inputs_;
  HWND focus_ = nullptr;
  bool modal_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
};

}  // namespace

std::unique_ptr<Display> OpenSystemDisplay() { return std::make_unique<WinDisplay>(); }

}  // namespace dui
