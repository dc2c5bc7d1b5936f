// A frame on a terminal too small for it. The window's last row of buttons
// stays at the bottom; everything else scrolls above it, starting at the
// top, with a hint line between the two that tells where the view is and
// whether all of it has been on screen yet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "posix/terminal/key_parser.h"
#include "posix/terminal/screen.h"

namespace dui {

// `line` cut to `width` columns; its escape sequences all stay, so that a
// reverse-video cell that is cut still ends.
std::string ClipLine(std::string_view line, int width);
// `line` without its escape sequences.
std::string PlainLine(std::string_view line);

// The lines [begin, end) of a frame that make its last row of buttons:
// the last run of lines that show a button. Empty (begin == end == the
// number of lines) when no line shows one.
struct LineRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
LineRange LastButtonRow(const std::vector<FrameLine>& frame);

// The texts of the hint line: while some of the view has not been on
// screen yet, and once all of it has.
struct ScrollHints {
  std::wstring unseen;
  std::wstring seen;
};

// The rows that the hint line takes at `width` columns, for a scrolled
// part of `lines` lines: those of its longer text with the longest
// position, three at most.
int HintRows(int lines, int width, const ScrollHints& hints);

class Viewport {
 public:
  // The rows to draw of `frame` on a terminal of `width` columns and
  // `height` rows (0: unknown, so all of them), each cut to the width.
  // Marks the lines it places as seen.
  std::vector<std::string> Place(const std::vector<FrameLine>& frame, int width, int height,
                                 const ScrollHints& hints);
  // Moves the view for the next Place.
  void Scroll(ScrollKey key);
  // Whether every line of the scrolled part has been on screen. Once
  // true it stays so, whatever the terminal's size does later.
  bool WholeSeen() const { return whole_seen_; }
  // The first line of the scrolled part that the last Place showed.
  int top() const { return top_; }

 private:
  // Starts counting anew when the scrolled part was wrapped to another
  // width since the last Place.
  void Rewrapped(std::size_t lines, int width);

  int top_ = 0;          // the first line shown of the scrolled part
  int rows_ = 0;         // the rows it had at the last Place
  int lines_ = 0;        // and the lines it held then
  int width_ = -1;       // the width of the last Place
  int focus_line_ = -1;  // the line of the scrolled part with the focus
  std::vector<bool> seen_;
  bool whole_seen_ = false;
};

}  // namespace dui
