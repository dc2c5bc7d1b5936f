// The layout of the Win32 display at a DPI, within the work area of the
// window's monitor.
#include "win/window_win.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "dui/culture.h"
#include "win/metrics_win.h"

namespace dui::win {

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

// A text of the display language; empty where the language has none.
std::wstring LanguageText(const wchar_t* id) {
  const CDuiString* text = UICulture::GetInstance()->getText(id);
  return text != nullptr ? text->str() : std::wstring();
}

void WinDisplay::Build(int dpi, const RECT* place) {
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

void WinDisplay::Fit(Size& size, int max_height, GdiMeasurer& measurer) {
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

}  // namespace dui::win
