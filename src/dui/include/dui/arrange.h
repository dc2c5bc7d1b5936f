// The measure-and-arrange pass: the size that each control of a window
// needs and its place in the window, in the units of the display (pixels
// on Windows, character cells on the terminal).
//
// A vertical layout (the window's root too) stacks its shown children, each
// as wide as its inside; a tab layout gives each page its whole inside and
// is as tall as its tallest page, so that choosing a page does not resize
// the window (or as its shown page, where the display says so); a
// horizontal layout lines its shown children up, buttons and children of a
// fixed width at their own widths, the others sharing what is left, and
// puts them one below the other instead when its buttons and fixed widths
// do not fit, or, beside buttons, a label's share is narrower than the
// display lets it be (WidthInRow). A label wraps its text to the width it
// gets. Padding is kept free inside a control's edges, `gap` between a
// container's children; `align` places children narrower than their
// container (and a row with nothing that takes the rest of its width), and
// a label's text.
#pragma once

#include "dui/controls.h"

namespace dui {

// The display's measure of texts.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The size of a label's text wrapped to `width`, or of a button's face;
  // padding aside. An empty label is one line tall.
  virtual Size Measure(const CControlUI& control, int width) = 0;
  // The geometry of `control` in the display's units; the layout gives it
  // in pixels, which is what this default keeps.
  virtual Geometry Units(const CControlUI& control) { return control.GetGeometry(); }
  // The narrowest share of a row that `control`, a label beside buttons,
  // takes without breaking its text; 0 where the display does not say.
  virtual int WidthInRow(const CControlUI& control) {
    static_cast<void>(control);
    return 0;
  }
  // Whether a tab layout takes the room of its shown page only, for a
  // display whose window grows and shrinks with its content anyway.
  virtual bool ShownPageOnly() const { return false; }
};

// Where a piece `size` long goes in `room` under `align`: its offset from
// the start of the room, 0 when it does not fit.
int AlignOffset(Align align, int room, int size);

// The size `control` needs when `width` is what its parent offers.
Size MeasureControl(const CControlUI& control, int width, TextMeasurer& measurer);
// Places `control` and everything in it within `rect` (SetPos).
void ArrangeControl(CControlUI& control, const Rect& rect, TextMeasurer& measurer);
// Places a window's controls from (0, 0): the window is as wide as its
// root's width, or `width` when its layout gives none, and as tall as its
// root's height, or its content. Returns the window's size.
Size ArrangeWindow(CControlUI& root, int width, TextMeasurer& measurer);

}  // namespace dui
