// The measure-and-arrange pass: the size that each control of a window
// needs and its place in the window, in the units of the display (pixels
// on Windows, character cells on the terminal).
//
// A vertical layout (the window's root too) stacks its shown children, each
// as wide as its inside; a tab layout gives each page its whole inside and
// is as tall as its tallest page, so that choosing a page does not resize
// the window; a horizontal layout lines its shown children up, buttons and
// children of a fixed width at their own widths, the others sharing what
// is left. A label wraps its text to the width it gets. Padding is kept
// free inside a control's edges, `gap` between a container's children;
// `align` places children narrower than their container (and a row with
// nothing that takes the rest of its width), and a label's text.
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
};

// The size `control` needs when `width` is what its parent offers.
Size MeasureControl(const CControlUI& control, int width, TextMeasurer& measurer);
// Places `control` and everything in it within `rect` (SetPos).
void ArrangeControl(CControlUI& control, const Rect& rect, TextMeasurer& measurer);
// Places a window's controls from (0, 0): the window is as wide as its
// root's width, or `width` when its layout gives none, and as tall as its
// root's height, or its content. Returns the window's size.
Size ArrangeWindow(CControlUI& root, int width, TextMeasurer& measurer);

}  // namespace dui
