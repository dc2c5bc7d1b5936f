// The bytes that a terminal in raw mode sends for keys, as the inputs of a
// window: Left, Right, Tab and Shift-Tab move the focus, Enter and Space
// click, Esc, and Ctrl-C and Ctrl-D close. Up, Down, PgUp, PgDn, Home and
// End scroll the display itself; Ctrl-Z stops it, as the terminal's own
// suspend character would outside raw mode. ESC [ 200 ~ and ESC [ 201 ~ mark where
// pasted text begins and ends.
#pragma once

#include <cstddef>
#include <string_view>

#include "dui/display.h"

namespace dui {

// A key that scrolls the display rather than acting on the window.
enum class ScrollKey { kNone, kLineUp, kLineDown, kPageUp, kPageDown, kTop, kBottom };

// The marks around pasted text (bracketed paste, ESC [ 200 ~ .. ESC [ 201 ~).
enum class PasteMark { kNone, kBegin, kEnd };

struct ParsedKey {
  // Bytes taken; 0 when the bytes end inside an escape sequence and more
  // may follow.
  std::size_t consumed = 0;
  // False for keys that mean nothing to a window.
  bool has_input = false;
  Input input;
  // A scroll key has no input.
  ScrollKey scroll = ScrollKey::kNone;
  // A paste's mark has none either.
  PasteMark paste = PasteMark::kNone;
  // Ctrl-Z: the display stops the process (job control); no input either.
  bool suspend = false;
};

// Parses the first key of `bytes`, which is not empty. With `complete`
// true no more bytes will come soon, so a lone ESC is the Esc key and a
// cut-off sequence is dropped.
ParsedKey ParseKey(std::string_view bytes, bool complete);

}  // namespace dui
