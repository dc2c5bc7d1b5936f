// A window as plain lines, for a terminal that cannot place its cursor
// (TERM unset, empty or "dumb"): the whole frame is printed once, and from
// then on only what changes, each time on lines of its own below. No escape
// sequence is ever written.
#pragma once

#include <string>
#include <vector>

#include "posix/terminal/screen.h"

namespace dui {

class LineForm {
 public:
  // What to print for `frame`, each line ending with CR LF: the whole
  // frame the first time; then the caption when the window folds, and its
  // last row of buttons when it unfolds or the focus moves, after the row
  // that holds the focus when that is another; else nothing.
  std::string Next(const std::vector<FrameLine>& frame, bool minimised);

 private:
  bool printed_ = false;
  bool minimised_ = false;
  std::string buttons_;  // the last row of buttons as printed last
};

}  // namespace dui
