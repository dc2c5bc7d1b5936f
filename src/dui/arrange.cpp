/*
 * Lays out a control tree with two functions that recurse through it: MeasureControl finds a size
 * from the width offered, and ArrangeControl hands out rectangles, measuring children again on its
 * way down. Both choose their case with KindOf and take a row's widths from MeasureRow, so a row
 * gets the same columns in both while its inner width is the same. No size is kept between calls,
 * so the TextMeasurer has to answer alike for the same control and width throughout a pass.
 * ArrangeWindow starts at the root.
 */
#include "dui/arrange.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace dui {
namespace {

enum class Kind { kLeaf, kVertical, kHorizontal, kTab };

// Any class name not listed here is laid out as a vertical container, so a new leaf class has to
// be added or its text is never measured.
Kind KindOf(const CControlUI& control) {
  const std::wstring_view name = control.GetClass();
  if (name == L"Label" || name == L"Button") return Kind::kLeaf;
  if (name == L"HorizontalLayout") return Kind::kHorizontal;
  if (name == L"TabLayout") return Kind::kTab;
  return Kind::kVertical;
}

int Horizontal(const Padding& p) { return p.left + p.right; }
int Vertical(const Padding& p) { return p.top + p.bottom; }

// The width that `control` takes of the `width` its parent offers.
int OwnWidth(const CControlUI& control, int width, TextMeasurer& measurer) {
  // A fixed width is cut to the offer: 120 in 100 gives 100. A fixed width of 0 or less counts as
  // none and takes the whole offer.
  const int fixed = measurer.Units(control).width;
  return std::max(fixed > 0 ? std::min(fixed, width) : width, 0);
}

// The widths of a row's shown children within `inner`, and whether any of
// them takes what is left.
struct Row {
  std::vector<CControlUI*> children;
  std::vector<int> widths;
  bool fills = false;
  int total = 0;
  // Its buttons and fixed widths do not fit: the children go one below
  // the other instead, as in a vertical layout without a gap.
  bool stacked = false;
};

// `children` and `widths` run in parallel and leave hidden children out. With `inner` 101, a gap
// of 5, one fixed child of 30 and two flexible ones, the gaps take 10, `fixed` is 40 and `left` is
// 61, so the shares are 30 and 31.
Row MeasureRow(const CControlUI& row, int inner, TextMeasurer& measurer) {
  Row result;
  const int gap = measurer.Units(row).gap;
  int flexible = 0;
  for (int i = 0; i < row.GetCount(); ++i) {
    if (!row.IsChildShown(i)) continue;
    CControlUI* child = row.GetItemAt(i);
    result.children.push_back(child);
    int width = -1;  // shares what is left
    const int fixed = measurer.Units(*child).width;
    if (fixed > 0) {
      // Not cut to `inner`, unlike in OwnWidth: the sum must be able to exceed the room, or
      // `stacked` would miss a row that does not fit.
      width = fixed;
    } else if (child->IsClickable()) {
      width = MeasureControl(*child, inner, measurer).cx;
    } else {
      ++flexible;
    }
    result.widths.push_back(width);
  }
  // size() is unsigned, so an empty row is handled before the subtraction could wrap round.
  const int gaps = result.children.empty() ? 0 : gap * static_cast<int>(result.children.size() - 1);
  int fixed = gaps;
  for (int width : result.widths) fixed += std::max(width, 0);
  const int left = std::max(inner - fixed, 0);
  int shared = 0;
  int seen = 0;
  for (int& width : result.widths) {
    if (width >= 0) continue;
    // Equal shares; the last takes what the division leaves over.
    width = ++seen == flexible ? left - shared : left / flexible;
    shared += width;
  }
  result.fills = flexible > 0;
  result.total = fixed + shared;
  result.stacked = fixed > inner;
  const bool buttons = std::any_of(result.children.begin(), result.children.end(),
                                   [](const CControlUI* child) { return child->IsClickable(); });
  // A row without buttons skips this test and lets its labels wrap. With WidthInRow's default of 0
  // the test never holds, since no share is negative.
  for (std::size_t i = 0; buttons && i < result.children.size(); ++i) {
    if (measurer.Units(*result.children[i]).width <= 0 && !result.children[i]->IsClickable() &&
        result.widths[i] < measurer.WidthInRow(*result.children[i])) {
      result.stacked = true;  // a share that would break the label's text
    }
  }
  return result;
}

// The height of `control`'s shown children one below the other, each as
// wide as `inner`, `gap` apart.
int StackHeight(const CControlUI& control, int inner, int gap, TextMeasurer& measurer) {
  int height = 0;
  int shown = 0;
  for (int i = 0; i < control.GetCount(); ++i) {
    if (!control.IsChildShown(i)) continue;
    height += MeasureControl(*control.GetItemAt(i), inner, measurer).cy;
    ++shown;
  }
  return height + gap * std::max(shown - 1, 0);
}

// Places `control`'s shown children one below the other within `inner`.
void ArrangeStack(const CControlUI& control, const Rect& inner, int gap, Align align,
                  TextMeasurer& measurer) {
  int top = inner.top;
  for (int i = 0; i < control.GetCount(); ++i) {
    if (!control.IsChildShown(i)) continue;
    CControlUI& child = *control.GetItemAt(i);
    const int width = OwnWidth(child, inner.Width(), measurer);
    // StackHeight offers the same width, so these places add up to the height it measured. Nothing
    // is cut at `inner.bottom`: a stack taller than its box runs on below it.
    const int height = MeasureControl(child, inner.Width(), measurer).cy;
    const int left = inner.left + AlignOffset(align, inner.Width(), width);
    ArrangeControl(child, Rect{left, top, left + width, top + height}, measurer);
    top += height + gap;
  }
}

}  // namespace

int AlignOffset(Align align, int room, int size) {
  const int free = std::max(room - size, 0);
  switch (align) {
    case Align::kLeft:
      break;
    case Align::kCenter:
      return free / 2;
    case Align::kRight:
      return free;
  }
  return 0;
}

// The padding comes off before the content is measured and goes back on after. Offered 200, a
// control 120 wide with padding of 10 on each side measures its content at 100 and reports 120.
// Without a fixed width a leaf reports only what its content takes, which is how MeasureRow gets a
// button's own width.
Size MeasureControl(const CControlUI& control, int width, TextMeasurer& measurer) {
  const Geometry g = measurer.Units(control);
  const int own = OwnWidth(control, width, measurer);
  const int inner = std::max(own - Horizontal(g.padding), 0);
  Size content;
  switch (KindOf(control)) {
    case Kind::kLeaf:
      content = measurer.Measure(control, inner);
      break;
    case Kind::kVertical:
      content = Size{inner, StackHeight(control, inner, g.gap, measurer)};
      break;
    case Kind::kTab:
      content.cx = inner;
      for (int i = 0; i < control.GetCount(); ++i) {
        if (measurer.ShownPageOnly() && !control.IsChildShown(i)) continue;
        content.cy =
            std::max(content.cy, MeasureControl(*control.GetItemAt(i), inner, measurer).cy);
      }
      break;
    case Kind::kHorizontal: {
      const Row row = MeasureRow(control, inner, measurer);
      if (row.stacked) {
        // The gap of 0 must match the ArrangeStack call for a stacked row in ArrangeControl, or
        // the measured height and the places would differ.
        content = Size{inner, StackHeight(control, inner, 0, measurer)};
        break;
      }
      content.cx = row.fills ? inner : row.total;
      for (std::size_t i = 0; i < row.children.size(); ++i) {
        content.cy =
            std::max(content.cy, MeasureControl(*row.children[i], row.widths[i], measurer).cy);
      }
      break;
    }
  }
  Size size{content.cx + Horizontal(g.padding), content.cy + Vertical(g.padding)};
  if (g.width > 0) size.cx = own;
  // A fixed height replaces the measured one, even when the content is taller, and already
  // includes the padding.
  if (g.height > 0) size.cy = g.height;
  return size;
}

void ArrangeControl(CControlUI& control, const Rect& rect, TextMeasurer& measurer) {
  control.SetPos(rect);
  const Geometry g = measurer.Units(control);
  // Padding larger than the rectangle leaves an empty inside, never one whose right edge lies
  // before its left.
  const Rect inner{rect.left + g.padding.left, rect.top + g.padding.top,
                   std::max(rect.right - g.padding.right, rect.left + g.padding.left),
                   std::max(rect.bottom - g.padding.bottom, rect.top + g.padding.top)};
  switch (KindOf(control)) {
    case Kind::kLeaf:
      return;
    case Kind::kVertical:
      ArrangeStack(control, inner, g.gap, g.align, measurer);
      return;
    case Kind::kTab:
      // Every page, shown or not, so that a page chosen later has its place.
      for (int i = 0; i < control.GetCount(); ++i) {
        ArrangeControl(*control.GetItemAt(i), inner, measurer);
      }
      return;
    case Kind::kHorizontal: {
      const Row row = MeasureRow(control, inner.Width(), measurer);
      if (row.stacked) {
        ArrangeStack(control, inner, 0, g.align, measurer);
        return;
      }
      int left = inner.left + (row.fills ? 0 : AlignOffset(g.align, inner.Width(), row.total));
      for (std::size_t i = 0; i < row.children.size(); ++i) {
        CControlUI& child = *row.children[i];
        const int width = row.widths[i];
        // Unlike in a stack, a child taller than the row's inside is cut to it.
        const int height = std::min(MeasureControl(child, width, measurer).cy, inner.Height());
        ArrangeControl(child, Rect{left, inner.top, left + width, inner.top + height}, measurer);
        left += width + g.gap;
      }
      return;
    }
  }
}

Size ArrangeWindow(CControlUI& root, int width, TextMeasurer& measurer) {
  const Geometry g = measurer.Units(root);
  // The root's fixed width is not cut to `width`, as a child's would be to its parent's offer.
  Size size{g.width > 0 ? g.width : std::max(width, 0), 0};
  size.cy = g.height > 0 ? g.height : MeasureControl(root, size.cx, measurer).cy;
  ArrangeControl(root, Rect{0, 0, size.cx, size.cy}, measurer);
  return size;
}

}  // namespace dui
