#include "posix/terminal/viewport.h"

#include <algorithm>

#include "common/terminal_cells.h"
#include "common/utf8.h"
#include "text.h"

namespace dui {
namespace {

// The hint line takes at most this many rows, and at most half of what
// the button row leaves.
constexpr int kMaxHintRows = 3;

// The length of the escape sequence (ESC [ parameters final) at `at`; 0
// when none starts there.
std::size_t EscapeLength(std::string_view line, std::size_t at) {
  if (line[at] != '\x1b' || at + 1 >= line.size() || line[at + 1] != '[') return 0;
  std::size_t end = at + 2;
  while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E)) ++end;
  return std::min(end + 1, line.size()) - at;
}

// The length and columns of the character at `at`; a malformed byte is
// one column, as the terminal shows it.
std::size_t CharacterAt(std::string_view line, std::size_t at, int* columns) {
  char32_t c = 0;
  std::size_t length = utf8::DecodeOne(reinterpret_cast<const unsigned char*>(line.data()) + at,
                                       line.size() - at, &c);
  if (length == 0) {
    *columns = 1;
    return 1;
  }
  *columns = terminal_cells::CharWidth(c);
  return length;
}

std::string Position(int first, int last, int lines) {
  return "[" + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(lines) +
         "] ";
}

}  // namespace

std::string ClipLine(std::string_view line, int width) {
  std::string clipped;
  int used = 0;
  bool cut = false;  // nothing after a cut character, even a narrower one
  for (std::size_t i = 0; i < line.size();) {
    if (const std::size_t escape = EscapeLength(line, i)) {
      clipped.append(line.substr(i, escape));
      i += escape;
      continue;
    }
    int columns = 0;
    const std::size_t length = CharacterAt(line, i, &columns);
    cut = cut || used + columns > width;
    if (!cut) {
      clipped.append(line.substr(i, length));
      used += columns;
    }
    i += length;
  }
  return clipped;
}

std::string PlainLine(std::string_view line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t escape = EscapeLength(line, i);
    if (escape == 0) plain.push_back(line[i]);
    i += std::max<std::size_t>(escape, 1);
  }
  return plain;
}

LineRange LastButtonRow(const std::vector<FrameLine>& frame) {
  std::size_t end = frame.size();
  while (end > 0 && !frame[end - 1].button) --end;
  if (end == 0) return LineRange{frame.size(), frame.size()};
  std::size_t begin = end;
  while (begin > 0 && frame[begin - 1].button) --begin;
  return LineRange{begin, end};
}

int HintRows(int lines, int width, const ScrollHints& hints) {
  const std::wstring widest = Utf8ToWide(Position(lines, lines, lines));
  const auto rows_of = [&](const std::wstring& text) {
    return static_cast<int>(WrapText(widest + text, width).size());
  };
  return std::min(kMaxHintRows, std::max(rows_of(hints.seen), rows_of(hints.unseen)));
}

std::vector<std::string> Viewport::Place(const std::vector<FrameLine>& frame, int width, int height,
                                         const ScrollHints& hints) {
  width = std::max(width, 1);
  std::vector<std::string> rows;
  if (height <= 0 || frame.size() <= static_cast<std::size_t>(height)) {
    for (const FrameLine& line : frame) rows.push_back(ClipLine(line.text, width));
    whole_seen_ = true;
    width_ = width;
    return rows;
  }

  // The scrolled part: every line but the button row, in their order.
  const LineRange buttons = LastButtonRow(frame);
  std::vector<const FrameLine*> scrolled;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i < buttons.begin || i >= buttons.end) scrolled.push_back(&frame[i]);
  }
  const int button_rows = std::min(static_cast<int>(buttons.end - buttons.begin), height);
  const int left = height - button_rows;
  const int lines = static_cast<int>(scrolled.size());

  // The hint is wrapped to the width, and takes the rows of its longer
  // text with the longest position; the scrolled part keeps a row at least.
  const int hint_rows = left >= 2 ? std::min(left / 2, HintRows(lines, width, hints)) : 0;
  const int shown = left - hint_rows;

  Rewrapped(scrolled.size(), width);
  int focus_line = -1;
  for (int i = 0; i < lines; ++i) {
    if (scrolled[static_cast<std::size_t>(i)]->focus) focus_line = i;
  }
  if (focus_line >= 0 && focus_line != focus_line_) {
    // The focus moved to a line of the scrolled part: bring it into view.
    top_ = std::clamp(top_, focus_line - shown + 1, focus_line);
  }
  focus_line_ = focus_line;
  rows_ = shown;
  lines_ = lines;
  top_ = std::clamp(top_, 0, std::max(lines - shown, 0));
  for (int i = top_; i < std::min(top_ + shown, lines); ++i) {
    rows.push_back(ClipLine(scrolled[static_cast<std::size_t>(i)]->text, width));
    seen_[static_cast<std::size_t>(i)] = true;
  }
  whole_seen_ = whole_seen_ || std::all_of(seen_.begin(), seen_.end(), [](bool b) { return b; });

  if (hint_rows > 0) {
    const std::wstring& text = whole_seen_ ? hints.seen : hints.unseen;
    const std::wstring line =
        Utf8ToWide(Position(top_ + 1, std::min(top_ + shown, lines), lines)) + text;
    const std::vector<std::wstring> wrapped = WrapText(line, width);
    for (int i = 0; i < std::min(hint_rows, static_cast<int>(wrapped.size())); ++i) {
      std::string row(kReverseVideo);
      row += ClipLine(WideToUtf8(wrapped[static_cast<std::size_t>(i)]), width);
      row += kNormalVideo;
      rows.push_back(std::move(row));
    }
  }
  for (std::size_t i = buttons.begin; i < buttons.begin + static_cast<std::size_t>(button_rows);
       ++i) {
    rows.push_back(ClipLine(frame[i].text, width));
  }
  return rows;
}

void Viewport::Rewrapped(std::size_t lines, int width) {
  if (width != width_ || seen_.size() != lines) {
    // Wrapped anew: the lines are other lines now. Keep the place roughly,
    // and count again what has been seen, unless all of it was.
    if (lines_ > 0)
      top_ = static_cast<int>(static_cast<long>(top_) * static_cast<long>(lines) / lines_);
    seen_.assign(lines, false);
    focus_line_ = -1;
    width_ = width;
  }
}

void Viewport::Scroll(ScrollKey key) {
  const int page = std::max(rows_ - 1, 1);
  switch (key) {
    case ScrollKey::kLineUp:
      --top_;
      break;
    case ScrollKey::kLineDown:
      ++top_;
      break;
    case ScrollKey::kPageUp:
      top_ -= page;
      break;
    case ScrollKey::kPageDown:
      top_ += page;
      break;
    case ScrollKey::kTop:
      top_ = 0;
      break;
    case ScrollKey::kBottom:
      top_ = lines_;
      break;
    case ScrollKey::kNone:
      break;
  }
  top_ = std::clamp(top_, 0, std::max(lines_ - rows_, 0));
}

}  // namespace dui
