// A window's controls as lines of terminal text, at the places that the
// arrange pass (arrange.h) gives them in character cells within the
// terminal's width: labels wrapped to their width, the children of a
// horizontal layout side by side, a tab layout's selected page only,
// buttons as "[ Text (k) ]" with the focused one in reverse video and
// marked "[>Text (k)<]". A folded window is its caption.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dui/display.h"

namespace dui {

// The columns of `text` (terminal_cells::CharWidth, a character at a
// time): a UTF-16 pair is one character.
int TextWidth(std::wstring_view text);
// Breaks `text` into lines of at most `width` columns: at spaces, which
// then go, and between wide characters, but never before closing
// punctuation ("，", "。", ")") or after opening punctuation ("（"); a word
// longer than a line is cut, between characters. Gives at least one line.
std::vector<std::wstring> WrapText(std::wstring_view text, int width);
// The columns of the longest piece of `text` that WrapText does not break.
int LongestWord(std::wstring_view text);

// The escape sequences that start and end reverse video, the one kind of
// sequence in a frame's lines.
inline constexpr std::string_view kReverseVideo = "\x1b[7m";
inline constexpr std::string_view kNormalVideo = "\x1b[27m";

// One line of a frame in UTF-8, whether it shows a button, and whether
// the focused one.
struct FrameLine {
  std::string text;
  bool button = false;
  bool focus = false;
};

// The lines of a frame in UTF-8, at most `width` columns each: what the
// terminal cannot hold is cut. Places the view's controls (SetPos) anew.
// A folded window is its caption, wrapped.
std::vector<FrameLine> RenderFrame(const View& view, int width);
// The fewest columns that show `view` with no word or button cut: its
// longest word, its widest button, and each row of buttons side by side.
int MinimumWidth(const View& view);
// The rows of the window's first row of controls (its title), as the last
// RenderFrame of `view` placed it.
int TitleRows(const View& view);
// The same lines' texts.
std::vector<std::string> RenderView(const View& view, int width);

}  // namespace dui
