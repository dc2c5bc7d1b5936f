// The notice of the Win32 display where it scrolls: its window with a
// scroll bar, the keys, the bar and the wheel that scroll it, and the hint
// of whether it has been shown to its end.
#include "win/window_win.h"

#include <algorithm>

#include "win/metrics_win.h"

namespace dui::win {

// Each key only picks a target row; ScrollTo clamps it, so Page Up may ask for a negative row and
// End for the full content height. A scroll key counts as handled even when the notice is already
// at that edge.
bool WinDisplay::ScrollKey(WPARAM key) {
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

void WinDisplay::ScrollBy(WPARAM request) {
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
    // The request carries just 16 bits of the thumb's position, so the full 32-bit value is read
    // from the bar.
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

// With content 500 and a page of 200, `last` is 300: a request for 500 from row 250 becomes 300,
// and the view's pixels and child windows move by 250 - 300 = -50, that is, up.
void WinDisplay::ScrollTo(int position) {
  if (scroller_.part == nullptr) return;
  const int page = static_cast<int>(scroller_.place.bottom - scroller_.place.top);
  const int last = std::max(scroller_.content - page, 0);
  position = std::clamp(position, 0, last);
  if (position != scroller_.position) {
    ::ScrollWindowEx(view_.get(), 0, scroller_.position - position, nullptr, nullptr, nullptr,
                     nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroller_.position = position;
  }
  // `seen_end` stays set when the user scrolls back up. The queued redraw lets Draw read it
  // through WholeViewSeen and enable the waiting buttons.
  if (position >= last && !scroller_.seen_end) {
    // The whole notice has been shown: Agree counts, and the line that
    // said it did not yet goes.
    scroller_.seen_end = true;
    hint_.reset();
    Queue(Input{Input::Kind::kRedraw});
  }
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS;
  info.nPos = position;
  ::SetScrollInfo(view_.get(), SB_VERT, &info, TRUE);
}

// Needs `scroller_.part` and `place` set, and must run before AddChild, which takes `view_` as
// parent. Controls are arranged in the main window's coordinates; AddChild subtracts the place's
// corner.
void WinDisplay::MakeView(GdiMeasurer& measurer) {
  const RECT& r = scroller_.place;
  view_.reset(::CreateWindowExW(
      0, view_class_name_.c_str(), L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN,
      r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd(), nullptr, ThisModule(), this));
  // The client width leaves out the scroll bar; the full width stands in if the view was not
  // created.
  RECT client{0, 0, r.right - r.left, r.bottom - r.top};
  if (view_.get() != nullptr) ::GetClientRect(view_.get(), &client);
  CControlUI& part = *scroller_.part;
  const int inner = std::max<int>(client.right, 1);
  scroller_.content = MeasureControl(part, inner, measurer).cy;
  ArrangeControl(part, Rect{r.left, r.top, r.left + inner, r.top + scroller_.content}, measurer);
  // The labels moved into it follow the notice, a line apart.
  for (CControlUI* label : scroller_.moved) {
    // With r.top 50, content 300, a line of 15 and a label 30 high, `top` is 365 and the content
    // grows to 365 + 30 - 50 = 345.
    const int top = r.top + scroller_.content + measurer.line();
    const int height = MeasureControl(*label, inner, measurer).cy;
    ArrangeControl(*label, Rect{r.left, top, r.left + inner, top + height}, measurer);
    scroller_.content = top + height - r.top;
  }
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // The range is inclusive: for content 500 and page 200 the bar stops at 499 - 200 + 1 = 300, the
  // same `last` as in ScrollTo.
  info.nMax = scroller_.content - 1;
  info.nPage = static_cast<UINT>(r.bottom - r.top);
  ::SetScrollInfo(view_.get(), SB_VERT, &info, TRUE);
}

// The hint's parent is the main window, not the view, so it stays put while the notice scrolls.
void WinDisplay::MakeHint() {
  const RECT& r = scroller_.hint;
  if (r.right <= r.left) return;
  hint_.reset(::CreateWindowExW(0, L"Static", LanguageText(L"scroll.unseen").c_str(),
                                WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_LEFT, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, hwnd(), nullptr, ThisModule(),
                                nullptr));
  if (hint_.get() != nullptr && font_.get() != nullptr) {
    ::SendMessageW(hint_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  }
}

}  // namespace dui::win
