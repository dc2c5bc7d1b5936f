// The bytes that a terminal in raw mode sends for keys, as the inputs of a
// window: arrows and Tab move the focus, Enter and Space click, Esc, and
// Ctrl-C and Ctrl-D close.
#pragma once

#include <cstddef>
#include <string_view>

#include "dui/display.h"

namespace dui {

struct ParsedKey {
  // Bytes taken; 0 when the bytes end inside an escape sequence and more
  // may follow.
  std::size_t consumed = 0;
  // False for keys that mean nothing to a window.
  bool has_input = false;
  Input input;
};

// Parses the first key of `bytes`, which is not empty. With `complete`
// true no more bytes will come soon, so a lone ESC is the Esc key and a
// cut-off sequence is dropped.
ParsedKey ParseKey(std::string_view bytes, bool complete);

}  // namespace dui
