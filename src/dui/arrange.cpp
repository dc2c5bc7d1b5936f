/*
 * Lays a control tree out in two recursive steps: MeasureControl takes the offered width down the
 * tree and brings sizes back up, and ArrangeControl hands out rectangles, calling MeasureControl
 * again for the children's heights. Both choose their rule with KindOf and share OwnWidth and
 * MeasureRow, so that measuring and placing follow the same arithmetic. ArrangeWindow starts them
 * at the root. Nothing is cached, so a changed text or geometry counts only once the pass runs
 * again.
 */
#include "dui/arrange.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace dui {
namespace {

enum class Kind { kLeaf, kVertical, kHorizontal, kTab };

// Any class name not listed is laid out as a vertical container; a new class with text of its own
// must be added here, or its text is never measured.
Kind KindOf(const CControlUI& control) {
  const std::wstring_view name = control.GetClass();
  if (name == L"Label" || name == L"Button") return Kind::kLeaf;
  if (name == L"HorizontalLayout") return Kind::kHorizontal;
  if (name == L"TabLayout") return Kind::kTab;
  return Kind::kVertical;
}

int Horizontal(const Padding& p) { return p.left + p.right; }
int Vertical(const Padding& p) { return p.top + p.bottom; }

// Where a piece `size` wide goes in `room` under `align`.
int Offset(Align align, int room, int size) {
  // A piece larger than its room starts at 0 and runs over the far edge. With room 10 and size 5,
  // kCenter gives 2 and kRight 5.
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

// The width that `control` takes of the `width` its parent offers.
int OwnWidth(const CControlUI& control, int width) {
  // A fixed width is cut to the offer: 40 in an offer of 30 becomes 30.
  const int fixed = control.GetGeometry().width;
  return std::max(fixed > 0 ? std::min(fixed, width) : width, 0);
}

// The widths of a row's shown children within `inner`, and whether any of
// them takes what is left.
struct Row {
  std::vector<CControlUI*> children;
  std::vector<int> widths;
  bool fills = false;
  int total = 0;
};

// The first loop settles fixed widths and buttons and marks the other children -1; the second
// replaces each mark with a share. With `inner` 21, gap 1, a button 6 wide and two labels, gaps
// and button take 8, and the labels get 6 and 7 of the 13 left.
Row MeasureRow(const CControlUI& row, int inner, TextMeasurer& measurer) {
  Row result;
  const int gap = row.GetGeometry().gap;
  int flexible = 0;
  for (int i = 0; i < row.GetCount(); ++i) {
    if (!row.IsChildShown(i)) continue;
    CControlUI* child = row.GetItemAt(i);
    result.children.push_back(child);
    int width = -1;  // shares what is left
    if (child->GetGeometry().width > 0) {
      width = child->GetGeometry().width;
    } else if (child->IsClickable()) {
      width = MeasureControl(*child, inner, measurer).cx;
    } else {
      ++flexible;
    }
    result.widths.push_back(width);
  }
  // The empty case is apart because size() - 1 is unsigned and would wrap.
  const int gaps = result.children.empty() ? 0 : gap * static_cast<int>(result.children.size() - 1);
  int fixed = gaps;
  for (int width : result.widths) fixed += std::max(width, 0);
  // Settled widths are not shrunk: when they overrun `inner`, the sharing children get width 0 and
  // `total` exceeds `inner`.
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
  return result;
}

}  // namespace

// Takes the padding off the width, measures the content in what remains and adds the padding back:
// a label offered 30 with 2 free on each side wraps at 26, and a text 10 wide makes it 14.
Size MeasureControl(const CControlUI& control, int width, TextMeasurer& measurer) {
  const Geometry& g = control.GetGeometry();
  const int own = OwnWidth(control, width);
  const int inner = std::max(own - Horizontal(g.padding), 0);
  Size content;
  switch (KindOf(control)) {
    case Kind::kLeaf:
      content = measurer.Measure(control, inner);
      break;
    case Kind::kVertical: {
      content.cx = inner;
      int shown = 0;
      for (int i = 0; i < control.GetCount(); ++i) {
        if (!control.IsChildShown(i)) continue;
        content.cy += MeasureControl(*control.GetItemAt(i), inner, measurer).cy;
        ++shown;
      }
      content.cy += g.gap * std::max(shown - 1, 0);
      break;
    }
    case Kind::kTab:
      content.cx = inner;
      for (int i = 0; i < control.GetCount(); ++i) {
        content.cy =
            std::max(content.cy, MeasureControl(*control.GetItemAt(i), inner, measurer).cy);
      }
      break;
    case Kind::kHorizontal: {
      const Row row = MeasureRow(control, inner, measurer);
      content.cx = row.fills ? inner : row.total;
      for (std::size_t i = 0; i < row.children.size(); ++i) {
        content.cy =
            std::max(content.cy, MeasureControl(*row.children[i], row.widths[i], measurer).cy);
      }
      break;
    }
  }
  Size size{content.cx + Horizontal(g.padding), content.cy + Vertical(g.padding)};
  // Fixed sizes replace the measured ones, padding included, even when the content needs more.
  if (g.width > 0) size.cx = own;
  if (g.height > 0) size.cy = g.height;
  return size;
}

void ArrangeControl(CControlUI& control, const Rect& rect, TextMeasurer& measurer) {
  control.SetPos(rect);
  const Geometry& g = control.GetGeometry();
  // Padding wider than the control leaves an empty inside, not a negative one: from 0 to 4 with 3
  // on each side, left and right both become 3.
  const Rect inner{rect.left + g.padding.left, rect.top + g.padding.top,
                   std::max(rect.right - g.padding.right, rect.left + g.padding.left),
                   std::max(rect.bottom - g.padding.bottom, rect.top + g.padding.top)};
  switch (KindOf(control)) {
    case Kind::kLeaf:
      return;
    case Kind::kVertical: {
      int top = inner.top;
      for (int i = 0; i < control.GetCount(); ++i) {
        if (!control.IsChildShown(i)) continue;
        CControlUI& child = *control.GetItemAt(i);
        const int width = OwnWidth(child, inner.Width());
        // MeasureControl applies OwnWidth itself, so this height belongs to the same width as the
        // one computed above.
        const int height = MeasureControl(child, inner.Width(), measurer).cy;
        const int left = inner.left + Offset(g.align, inner.Width(), width);
        ArrangeControl(child, Rect{left, top, left + width, top + height}, measurer);
        top += height + g.gap;
      }
      return;
    }
    case Kind::kTab:
      // Every page, shown or not, so that a page chosen later has its place.
      for (int i = 0; i < control.GetCount(); ++i) {
        ArrangeControl(*control.GetItemAt(i), inner, measurer);
      }
      return;
    case Kind::kHorizontal: {
      const Row row = MeasureRow(control, inner.Width(), measurer);
      int left = inner.left + (row.fills ? 0 : Offset(g.align, inner.Width(), row.total));
      for (std::size_t i = 0; i < row.children.size(); ++i) {
        CControlUI& child = *row.children[i];
        const int width = row.widths[i];
        // A row cuts its children to its own height, while a vertical stack lets them run below
        // its inside.
        const int height = std::min(MeasureControl(child, width, measurer).cy, inner.Height());
        ArrangeControl(child, Rect{left, inner.top, left + width, inner.top + height}, measurer);
        left += width + g.gap;
      }
      return;
    }
  }
}

Size ArrangeWindow(CControlUI& root, int width, TextMeasurer& measurer) {
  const Geometry& g = root.GetGeometry();
  Size size{g.width > 0 ? g.width : std::max(width, 0), 0};
  // The width must be settled first, since the height depends on where labels wrap at it.
  size.cy = g.height > 0 ? g.height : MeasureControl(root, size.cx, measurer).cy;
  ArrangeControl(root, Rect{0, 0, size.cx, size.cy}, measurer);
  return size;
}

}  // namespace dui
