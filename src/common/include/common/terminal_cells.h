// The character cells that a terminal draws a code point in; shared by the
// terminal dialog and the host's status line, so that both cut text alike.
#pragma once

#include <algorithm>
#include <iterator>

namespace terminal_cells {

struct Range {
  char32_t first;
  char32_t last;
};

// East Asian wide and fullwidth characters.
inline constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

// 2 for East Asian wide characters, 0 for combining marks, 1 otherwise.
inline int CharWidth(char32_t c) {
  if (c >= 0x300 && c <= 0x36F) return 0;  // combining diacritical marks
  if (c < kWide[0].first) return 1;
  const bool wide = std::any_of(std::begin(kWide), std::end(kWide),
                                [c](const Range& r) { return c >= r.first && c <= r.last; });
  return wide ? 2 : 1;
}

}  // namespace terminal_cells
