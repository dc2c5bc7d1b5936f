// The Windows display: a top-level window of the class that the window
// names, with a real child control for each of its labels ("Static") and
// buttons ("Button"), in the system's message font. Its own message loop
// turns keys into the layer's inputs, so that focus and clicks go through
// the paint manager as on the terminal; a button clicked with the mouse
// becomes a click of its control, and Alt with the letter that a button's
// text marks with "&" clicks that button. While the window is minimised it
// answers nothing but a restore.
//
// The windows are made in the activation context of this module's own
// manifest, so that they get the classes of Common Controls 6, and aware of
// their monitor's DPI: the layout's lengths, the buttons' margins and the
// message font follow the window's DPI, and follow it again when it
// changes. The window stays within its monitor's work area: where the
// layout is taller, its tab layout (the notice) scrolls inside the window,
// the rest stays in place, and the whole view counts as seen once the
// scrolling has reached the notice's end.
//
// Each named child carries its layout name as the window property
// "DuiName", a global atom, so that other programs (tests, accessibility
// tools) can find a control by its name.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dui/arrange.h"
#include "dui/controls.h"
#include "dui/culture.h"
#include "system.h"
#include "win/key_input.h"
#include "win/ui_handles.h"

namespace dui {
namespace {

constexpr wchar_t kNameProperty[] = L"DuiName";
// Lengths below are at this DPI, and scaled to the window's.
constexpr int kBaseDpi = 96;
// The width of a window whose layout gives none.
constexpr int kDefaultWidth = 480;
// A button's face around its text, and its least width.
constexpr int kButtonMarginX = 16;
constexpr int kButtonMarginY = 7;
constexpr int kMinButtonWidth = 88;
// One step of the notice's scrolling by line (arrow of the scroll bar, a
// notch of the wheel takes three).
constexpr int kScrollLine = 16;

int Scale(int length, int dpi) { return ::MulDiv(length, dpi, kBaseDpi); }

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

template <class Function>
Function User32Function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI of the screen as the device context reports it.
int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

// The window's DPI: its monitor's where the system tells (Windows 10 and
// later), else the screen's.
int WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  const UINT dpi = get_dpi != nullptr && window != nullptr ? get_dpi(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : ScreenDpi();
}

// The metrics that hold the message font, for `dpi`.
bool NonClientMetrics(NONCLIENTMETRICSW* metrics, int dpi) {
  using ForDpiFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto for_dpi = User32Function<ForDpiFunction>("SystemParametersInfoForDpi");
  metrics->cbSize = sizeof *metrics;
  if (for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, metrics->cbSize, metrics, 0, static_cast<UINT>(dpi))) {
    return true;
  }
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics->cbSize, metrics, 0)) {
    // Systems before Vista know the record without its last member.
    metrics->cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics->cbSize, metrics, 0)) {
      return false;
    }
  }
  // The system's metrics are for the screen's DPI.
  metrics->lfMessageFont.lfHeight = ::MulDiv(metrics->lfMessageFont.lfHeight, dpi, ScreenDpi());
  return true;
}

// The font that the system gives message boxes, at `dpi`.
win::UniqueFont MessageFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  if (!NonClientMetrics(&metrics, dpi)) return win::UniqueFont();
  return win::UniqueFont(::CreateFontIndirectW(&metrics.lfMessageFont));
}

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

// A text of the display language; empty where the language has none.
std::wstring LanguageText(const wchar_t* id) {
  const CDuiString* text = UICulture::GetInstance()->getText(id);
  return text != nullptr ? text->str() : std::wstring();
}

// The work area (the screen without the taskbar) of the window's monitor.
RECT WorkArea(HWND window) {
  RECT work{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    work = monitor.rcWork;
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  }
  return work;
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

// Makes the windows created on this thread aware of their monitor's DPI
// (per monitor) for the scope's life, where the system knows it (Windows 10
// 1607 and later); the thread's awareness before comes back.
class ScopedPerMonitorDpi {
 public:
  ScopedPerMonitorDpi() {
    using SetFunction = HANDLE(WINAPI*)(HANDLE);
    static const auto set = User32Function<SetFunction>("SetThreadDpiAwarenessContext");
    if (set == nullptr) return;
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, or without version 2
    // where the system does not know it (before Windows 10 1703).
    previous_ = set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
    if (previous_ == nullptr) previous_ = set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)));
    set_ = set;
  }
  ~ScopedPerMonitorDpi() {
    if (set_ != nullptr && previous_ != nullptr) set_(previous_);
  }
  ScopedPerMonitorDpi(const ScopedPerMonitorDpi&) = delete;
  ScopedPerMonitorDpi& operator=(const ScopedPerMonitorDpi&) = delete;

 private:
  HANDLE(WINAPI* set_)(HANDLE) = nullptr;
  HANDLE previous_ = nullptr;
};

// Texts measured as the child controls draw them, and the layout's lengths
// at the window's DPI; the window itself no wider than `max_width`.
class GdiMeasurer final : public TextMeasurer {
 public:
  GdiMeasurer(HFONT font, int dpi, const CControlUI* root, int max_width)
      : dc_(::CreateCompatibleDC(nullptr)), dpi_(dpi), root_(root), max_width_(max_width) {
    line_ = Scale(16, dpi);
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
      // A button's text as it draws it: "&" marks a letter and takes no room.
      RECT rect{0, 0, 0, 0};
      if (dc_.get() != nullptr && length > 0) {
        ::DrawTextW(dc_.get(), text.c_str(), length, &rect, DT_CALCRECT | DT_SINGLELINE);
      }
      return Size{
          std::max<int>(rect.right + 2 * Scale(kButtonMarginX, dpi_), Scale(kMinButtonWidth, dpi_)),
          line_ + 2 * Scale(kButtonMarginY, dpi_)};
    }
    return Wrapped(text, width);
  }

  // The size of a label's `text` wrapped to `width`; one line when empty.
  Size Wrapped(const std::wstring& text, int width) {
    if (text.empty() || dc_.get() == nullptr) return Size{0, line_};
    RECT rect{0, 0, std::max(width, 1), 0};
    ::DrawTextW(dc_.get(), text.c_str(), static_cast<int>(text.size()), &rect,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    return Size{static_cast<int>(rect.right), std::max<int>(rect.bottom, line_)};
  }

  // The height of a line of the font.
  int line() const { return line_; }

  Geometry Units(const CControlUI& control) override {
    Geometry g = control.GetGeometry();
    g.width = Scale(g.width, dpi_);
    g.height = Scale(g.height, dpi_);
    g.padding = Padding{Scale(g.padding.left, dpi_), Scale(g.padding.top, dpi_),
                        Scale(g.padding.right, dpi_), Scale(g.padding.bottom, dpi_)};
    g.gap = Scale(g.gap, dpi_);
    if (&control == root_ && g.width > max_width_) g.width = max_width_;
    return g;
  }

 private:
  win::UniqueMemoryDc dc_;
  HGDIOBJ previous_ = nullptr;
  int dpi_;
  const CControlUI* root_;
  int max_width_;
  int line_ = 16;
};

// A child control of the window, for one label or button.
struct Child {
  const CControlUI* control = nullptr;
  HWND window = nullptr;
  win::UniqueGlobalAtom name;
  wchar_t mnemonic = 0;
  bool shown = false;
};

// The first tab layout in `control`, which is the part that scrolls.
CControlUI* FirstTabLayout(CControlUI& control) {
  if (std::wstring_view(control.GetClass()) == L"TabLayout") return &control;
  for (int i = 0; i < control.GetCount(); ++i) {
    if (CControlUI* found = FirstTabLayout(*control.GetItemAt(i))) return found;
  }
  return nullptr;
}

// Whether `control` is `ancestor` or lies inside it.
bool IsWithin(const CControlUI& control, const CControlUI& ancestor) {
  if (&control == &ancestor) return true;
  for (int i = 0; i < ancestor.GetCount(); ++i) {
    if (IsWithin(control, *ancestor.GetItemAt(i))) return true;
  }
  return false;
}

// Where the part that scrolls is, when the layout does not fit: its place
// in the window, and how tall its content is.
struct Scroller {
  CControlUI* part = nullptr;
  RECT place{};      // in the window's client area
  int content = 0;   // the height of what scrolls
  int shift = 0;     // how far what lies below the part moves up
  int position = 0;  // the first row shown
  bool seen_end = false;
  int hint_height = 0;  // the lines below it that say whether Agree counts yet
  int hint_gap = 0;     // between it and those lines
};

class WinDisplay final : public Display {
 public:
  WinDisplay() = default;
  ~WinDisplay() override {
    EndModal();
    DestroyChildren();
    window_.reset();
  }
  WinDisplay(const WinDisplay&) = delete;
  WinDisplay& operator=(const WinDisplay&) = delete;

  bool Create(const WindowParams& params) override {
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

  void Attach(CControlUI& root) override {
    root_ = &root;
    if (!root.GetText().IsEmpty()) ::SetWindowTextW(hwnd(), root.GetText());
    Build(WindowDpi(hwnd()), nullptr);
  }

  void* NativeHandle() override { return hwnd(); }

  // In the middle of the work area of the window's monitor.
  void Center() override {
    const RECT work = WorkArea(hwnd());
    RECT window{};
    if (!::GetWindowRect(hwnd(), &window)) return;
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
    // Underlines and focus rectangles as the user's setting has them:
    // always, or once the keyboard is used.
    BOOL cues = FALSE;
    ::SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0);
    ::SendMessageW(hwnd(), WM_CHANGEUISTATE,
                   MAKEWPARAM(cues ? UIS_CLEAR : UIS_SET, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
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

  bool WholeViewSeen() const override { return scroller_.part == nullptr || scroller_.seen_end; }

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

  // The window's own messages, and the scrolled part's; false leaves one
  // to DefWindowProcW.
  bool Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    switch (message) {
      case WM_COMMAND:
        // A click from a button (the mouse, BM_CLICK from another program),
        // but none while the window is minimised.
        if (HIWORD(wparam) == BN_CLICKED && lparam != 0 && !::IsIconic(hwnd())) {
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
    const bool key_message = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
    // Minimised, the window answers no key: only a restore brings it back.
    if (key_message && ::IsIconic(hwnd())) return true;
    if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_MENU) ShowKeyboardCues();
    if (msg.message == WM_KEYDOWN && ScrollKey(msg.wParam)) return true;
    if (msg.message == WM_SYSCHAR) return ClickMnemonic(static_cast<wchar_t>(msg.wParam));
    const win::KeyInput key =
        win::TranslateKey(msg.message, msg.wParam, ::GetKeyState(VK_SHIFT) < 0);
    if (key.has_input) {
      if (key.input.kind == Input::Kind::kNext || key.input.kind == Input::Kind::kPrevious) {
        ShowKeyboardCues();
      }
      inputs_.push_back(key.input);
    }
    return key.taken;
  }

  // Alt pressed, or the focus moved by keys: the underlines and the focus
  // rectangle are shown, as Windows' dialogs show them.
  void ShowKeyboardCues() {
    ::SendMessageW(hwnd(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL | UISF_HIDEFOCUS),
                   0);
  }

  // Alt with a letter: a click of the shown button whose text marks it.
  bool ClickMnemonic(wchar_t letter) {
    const wchar_t lower = static_cast<wchar_t>(::towlower(letter));
    for (const Child& child : children_) {
      if (child.mnemonic != 0 && child.mnemonic == lower && child.shown) {
        Queue(Input{Input::Kind::kClick, 0, child.control});
        return true;
      }
    }
    return false;  // DefWindowProcW: the system's keys (Alt-Space), or a beep
  }

  // The keys that scroll the notice where it scrolls; true when `key` did.
  bool ScrollKey(WPARAM key) {
    if (scroller_.part == nullptr) return false;
    const int page = static_cast<int>(scroller_.place.bottom - scroller_.place.top);
    switch (key) {
      case VK_NEXT:
        ScrollTo(scroller_.position + page);
        return true;
      case VK_PRIOR:
        ScrollTo(scroller_.position - page);
        return true;
      case VK_HOME:
        ScrollTo(0);
        return true;
      case VK_END:
        ScrollTo(scroller_.content);
        return true;
      default:
        return false;
    }
  }

  // A scroll bar's request (WM_VSCROLL's wParam).
  void ScrollBy(WPARAM request) {
    const int page = static_cast<int>(scroller_.place.bottom - scroller_.place.top);
    const int line = Scale(kScrollLine, dpi_);
    switch (LOWORD(request)) {
      case SB_LINEDOWN:
        ScrollTo(scroller_.position + line);
        break;
      case SB_LINEUP:
        ScrollTo(scroller_.position - line);
        break;
      case SB_PAGEDOWN:
        ScrollTo(scroller_.position + page);
        break;
      case SB_PAGEUP:
        ScrollTo(scroller_.position - page);
        break;
      case SB_TOP:
        ScrollTo(0);
        break;
      case SB_BOTTOM:
        ScrollTo(scroller_.content);
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        if (::GetScrollInfo(view_.get(), SB_VERT, &info)) ScrollTo(info.nTrackPos);
        break;
      }
      default:
        break;
    }
  }

  // Shows the notice from row `position`, kept within its content.
  void ScrollTo(int position) {
    if (scroller_.part == nullptr) return;
    const int page = static_cast<int>(scroller_.place.bottom - scroller_.place.top);
    const int last = std::max(scroller_.content - page, 0);
    position = std::clamp(position, 0, last);
    if (position != scroller_.position) {
      ::ScrollWindowEx(view_.get(), 0, scroller_.position - position, nullptr, nullptr, nullptr,
                       nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
      scroller_.position = position;
    }
    if (position >= last && !scroller_.seen_end) {
      scroller_.seen_end = true;
      if (hint_.get() != nullptr)
        ::SetWindowTextW(hint_.get(), LanguageText(L"scroll.seen").c_str());
    }
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    info.nPos = position;
    ::SetScrollInfo(view_.get(), SB_VERT, &info, TRUE);
  }

  // An input from the window procedure, which may run inside another
  // program's SendMessage: the loop is woken to hand it on.
  void Queue(const Input& input) {
    inputs_.push_back(input);
    ::PostMessageW(hwnd(), WM_NULL, 0, 0);
  }

  // Lays the controls out at `dpi` and makes their windows anew; the
  // window takes the layout's size, within its monitor's work area, at
  // `place`'s corner when given.
  void Build(int dpi, const RECT* place) {
    if (root_ == nullptr) return;
    const bool seen_end = scroller_.seen_end;
    DestroyChildren();
    dpi_ = dpi;
    font_ = MessageFont(dpi);
    RECT work = WorkArea(hwnd());
    if (place != nullptr) {
      // The monitor that the new place is on.
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      if (::GetMonitorInfoW(::MonitorFromRect(place, MONITOR_DEFAULTTONEAREST), &monitor)) {
        work = monitor.rcWork;
      }
    }
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE));
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int max_width = (work.right - work.left) - (frame.right - frame.left);
    const int max_height = (work.bottom - work.top) - (frame.bottom - frame.top);

    GdiMeasurer measurer(font_.get(), dpi, root_, max_width);
    Size size = ArrangeWindow(*root_, Scale(kDefaultWidth, dpi), measurer);
    scroller_ = Scroller{};
    if (size.cy > max_height) Fit(size, max_height, measurer);
    scroller_.seen_end = scroller_.part != nullptr && seen_end;

    const win::ScopedManifestActivation manifest(ThisModule());
    const ScopedPerMonitorDpi aware;
    if (scroller_.part != nullptr) MakeView(measurer);
    AddChildren(*root_);
    RECT outer{0, 0, size.cx, size.cy};
    ::AdjustWindowRectEx(&outer, style, FALSE, ex_style);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (place == nullptr) flags |= SWP_NOMOVE;
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    // At the new place's corner, moved back into the work area where the
    // new size would leave it.
    int x = 0;
    int y = 0;
    if (place != nullptr) {
      x = std::max<int>(std::min<int>(place->left, work.right - width), work.left);
      y = std::max<int>(std::min<int>(place->top, work.bottom - height), work.top);
    }
    ::SetWindowPos(hwnd(), nullptr, x, y, width, height, flags);
    if (scroller_.part != nullptr) ScrollTo(0);
  }

  // The layout is taller than `max_height`: its tab layout keeps the room
  // that is left, and scrolls its pages. Without a tab layout tall enough,
  // the window is cut to the room.
  void Fit(Size& size, int max_height, GdiMeasurer& measurer) {
    CControlUI* part = FirstTabLayout(*root_);
    const int excess = size.cy - max_height;
    size.cy = max_height;
    if (part == nullptr) return;
    const Rect& pos = part->GetPos();
    // The hint's room: its longer text, half a line apart from the notice.
    int hint = 0;
    for (const wchar_t* id : {L"scroll.unseen", L"scroll.seen"}) {
      const std::wstring text = LanguageText(id);
      if (!text.empty()) hint = std::max(hint, measurer.Wrapped(text, pos.Width()).cy);
    }
    if (hint > 0) hint += measurer.line() / 2;
    if (pos.Height() <= excess + hint) return;
    scroller_.part = part;
    scroller_.place = RECT{pos.left, pos.top, pos.right, pos.bottom - excess - hint};
    scroller_.shift = excess;
    scroller_.hint_height = hint;
    scroller_.hint_gap = hint > 0 ? measurer.line() / 2 : 0;
  }

  // The window that the notice scrolls in, with its scroll bar; the pages
  // are laid out again in the room beside the bar.
  void MakeView(GdiMeasurer& measurer) {
    const RECT& r = scroller_.place;
    view_.reset(::CreateWindowExW(
        0, view_class_name_.c_str(), L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN,
        r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd(), nullptr, ThisModule(), this));
    RECT client{0, 0, r.right - r.left, r.bottom - r.top};
    if (view_.get() != nullptr) ::GetClientRect(view_.get(), &client);
    CControlUI& part = *scroller_.part;
    const int inner = std::max<int>(client.right, 1);
    scroller_.content = MeasureControl(part, inner, measurer).cy;
    ArrangeControl(part, Rect{r.left, r.top, r.left + inner, r.top + scroller_.content}, measurer);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = scroller_.content - 1;
    info.nPage = static_cast<UINT>(r.bottom - r.top);
    ::SetScrollInfo(view_.get(), SB_VERT, &info, TRUE);
    if (scroller_.hint_height > 0) {
      const wchar_t* id = scroller_.seen_end ? L"scroll.seen" : L"scroll.unseen";
      hint_.reset(::CreateWindowExW(
          0, L"Static", LanguageText(id).c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_LEFT,
          r.left, r.bottom + scroller_.hint_gap, r.right - r.left,
          scroller_.hint_height - scroller_.hint_gap, hwnd(), nullptr, ThisModule(), nullptr));
      if (hint_.get() != nullptr && font_.get() != nullptr) {
        ::SendMessageW(hint_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
      }
    }
  }

  void DestroyChildren() {
    for (Child& child : children_) {
      if (child.name.get() != 0) ::RemovePropW(child.window, kNameProperty);
      ::DestroyWindow(child.window);
    }
    children_.clear();
    hint_.reset();
    view_.reset();
    focus_ = nullptr;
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
    // The control's place, inside its padding: in the scrolled part,
    // relative to it; below it, moved up by what the part gave away.
    const Geometry& g = control.GetGeometry();
    const Rect& pos = control.GetPos();
    const int width = std::max(pos.Width() - Scale(g.padding.left + g.padding.right, dpi_), 0);
    const int height = std::max(pos.Height() - Scale(g.padding.top + g.padding.bottom, dpi_), 0);
    int x = pos.left + Scale(g.padding.left, dpi_);
    int y = pos.top + Scale(g.padding.top, dpi_);
    HWND parent = hwnd();
    if (scroller_.part != nullptr) {
      if (IsWithin(control, *scroller_.part)) {
        parent = view_.get();
        x -= scroller_.place.left;
        y -= scroller_.place.top;
      } else if (pos.top >= scroller_.part->GetPos().bottom) {
        y -= scroller_.shift;
      }
    }
    DWORD style = WS_CHILD;
    if (button) {
      style |= BS_PUSHBUTTON | WS_TABSTOP;
    } else {
      style |= SS_NOPREFIX;
      style |= g.align == Align::kCenter  ? SS_CENTER
               : g.align == Align::kRight ? SS_RIGHT
                                          : SS_LEFT;
    }
    HWND window = ::CreateWindowExW(0, button ? L"Button" : L"Static", control.GetText(), style, x,
                                    y, width, height, parent, nullptr, ThisModule(), nullptr);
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
  bool modal_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
};

}  // namespace

std::unique_ptr<Display> OpenSystemDisplay() { return std::make_unique<WinDisplay>(); }

}  // namespace dui
