// The layout of the Win32 display at a DPI, within the work area of the
// window's monitor.
#include "win/window_win.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

// The least room that the notice keeps where it scrolls, in lines.
constexpr int kLeastNoticeLines = 4;
// The least DPI that the fixed parts shrink to, a sixteenth of the
// window's DPI at a time, where they leave the notice too little room.
constexpr int kLeastScale = 72;

bool HoldsButton(const CControlUI& control) {
  if (control.IsClickable()) return true;
  for (int i = 0; i < control.GetCount(); ++i) {
    if (HoldsButton(*control.GetItemAt(i))) return true;
  }
  return false;
}

// The labels among `root`'s children after its last that holds a button.
std::vector<CControlUI*> LabelsBelowButtons(CControlUI& root) {
  std::vector<CControlUI*> labels;
  for (int i = 0; i < root.GetCount(); ++i) {
    CControlUI& child = *root.GetItemAt(i);
    if (HoldsButton(child)) {
      labels.clear();
    } else if (std::wstring_view(child.GetClass()) == L"Label") {
      labels.push_back(&child);
    }
  }
  return labels;
}

// The first button in `control` that counts only once the whole view has
// been seen.
CControlUI* ReadFirstButton(CControlUI& control) {
  if (control.IsClickable() && control.IsReadFirst()) return &control;
  for (int i = 0; i < control.GetCount(); ++i) {
    if (CControlUI* found = ReadFirstButton(*control.GetItemAt(i))) return found;
  }
  return nullptr;
}

}  // namespace

void WinDisplay::Build(int dpi, const RECT* place) {
  if (root_ == nullptr) return;
  const bool seen_end = scroller_.seen_end;
  DestroyChildren();
  RECT work{};
  {
    // The work area in the window's own (per-monitor) pixels: a thread
    // unaware of the DPI would see it scaled down to 96 DPI, and fit the
    // window to a screen of that size.
    const ScopedPerMonitorDpi aware;
    work = place != nullptr ? WorkAreaAt(*place) : WorkArea(hwnd());
  }
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE));
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  const int max_width = (work.right - work.left) - (frame.right - frame.left);
  const int max_height = (work.bottom - work.top) - (frame.bottom - frame.top);

  // At the window's DPI, or smaller where the fixed parts leave the notice
  // too little room.
  const int least = std::min(dpi, kLeastScale);
  std::unique_ptr<GdiMeasurer> measurer;
  Size size;
  for (int scale = dpi;; scale = std::max(least, scale - std::max(dpi / 16, 1))) {
    dpi_ = scale;
    font_ = MessageFont(scale);
    measurer = std::make_unique<GdiMeasurer>(font_.get(), scale, root_, max_width);
    size = ArrangeWindow(*root_, Scale(kDefaultWidth, scale), *measurer);
    scroller_ = Scroller{};
    if (Fit(size, max_height, *measurer, scale == least) || scale == least) break;
  }
  scroller_.seen_end = scroller_.part != nullptr && seen_end;

  const win::ScopedManifestActivation manifest(ThisModule());
  const ScopedPerMonitorDpi aware;
  if (scroller_.part != nullptr) MakeView(*measurer);
  AddChildren(*root_);
  if (scroller_.part != nullptr && !scroller_.seen_end) MakeHint();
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

bool WinDisplay::Fit(Size& size, int max_height, GdiMeasurer& measurer, bool last) {
  if (size.cy <= max_height) return true;
  CControlUI* part = FirstTabLayout(*root_);
  if (part == nullptr) {
    size.cy = max_height;  // nothing scrolls: the window is cut
    return false;
  }
  scroller_.part = part;
  PlaceHint(measurer);
  const Rect pos = part->GetPos();
  const int least_room = kLeastNoticeLines * measurer.line();
  int fixed = size.cy - pos.Height() + scroller_.grow;
  if (fixed + least_room > max_height) {
    if (!last) return false;
    // The labels below the buttons go below the notice, in what scrolls.
    scroller_.moved = LabelsBelowButtons(*root_);
    if (!scroller_.moved.empty()) {
      fixed -= scroller_.moved.back()->GetPos().bottom - scroller_.row_bottom;
    }
  }
  const int room = std::max(max_height - fixed, 0);
  scroller_.place = RECT{pos.left, pos.top, pos.right, pos.top + room};
  scroller_.part_bottom = pos.bottom;
  scroller_.shift = pos.Height() - room;
  OffsetRect(&scroller_.hint, 0, -scroller_.shift);
  size.cy = std::min(fixed + room, max_height);
  return room >= least_room;
}

void WinDisplay::PlaceHint(GdiMeasurer& measurer) {
  scroller_.hint = RECT{};
  scroller_.grow = 0;
  scroller_.row_bottom = 0;
  const CControlUI* button = ReadFirstButton(*root_);
  const CControlUI* row = button != nullptr ? button->GetParent() : nullptr;
  const std::wstring text = LanguageText(L"scroll.unseen");
  if (row == nullptr || text.empty()) return;
  const Rect& area = row->GetPos();
  scroller_.row_bottom = area.bottom;
  // Left of the row's buttons, a gap apart.
  int right = area.right;
  for (int i = 0; i < row->GetCount(); ++i) {
    const CControlUI& child = *row->GetItemAt(i);
    if (child.IsClickable()) right = std::min(right, child.GetPos().left);
  }
  const Geometry units = measurer.Units(*row);
  right -= std::max(units.gap, measurer.line() / 2);
  const int left = area.left + units.padding.left;
  if (right - left < 4 * measurer.line()) return;
  const int height = measurer.Wrapped(text, right - left).cy;
  const int top = area.top + std::max((area.Height() - height) / 2, 0);
  scroller_.hint = RECT{left, top, right, top + height};
  // Taller than the row, it keeps a third of a line from what follows.
  if (height > area.Height()) scroller_.grow = height - area.Height() + measurer.line() / 3;
}

}  // namespace dui::win
