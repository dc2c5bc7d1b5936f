#include "posix/terminal/screen.h"

#include <algorithm>

#include "common/terminal_cells.h"
#include "common/wide_text.h"
#include "dui/arrange.h"
#include "dui/controls.h"
#include "posix/terminal/viewport.h"
#include "text.h"

namespace dui {
namespace {

// Control characters would move the cursor or start escape sequences. Each
// is one unit in UTF-16 too, where no unit of a pair is in their ranges.
std::wstring Printable(const CDuiString& text) {
  std::wstring result = text.str();
  for (wchar_t& c : result) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) c = L' ';
  }
  return result;
}

// A button's face: its text and shortcut, "Text (k)".
std::wstring ButtonFace(const CControlUI& button) {
  std::wstring face = Printable(button.GetText());
  if (button.GetShortcut() != 0) {
    if (!face.empty()) face += L' ';
    face += L'(';
    face += button.GetShortcut();
    face += L')';
  }
  return face;
}

// The brackets around a button's face take this many columns.
constexpr int kButtonFrame = 4;

std::string ButtonText(const CControlUI& button, bool focused) {
  const std::string face = WideToUtf8(ButtonFace(button));
  std::string text;
  if (focused) {
    text.append(kReverseVideo).append("[>").append(face).append("<]").append(kNormalVideo);
  } else {
    text.append("[ ").append(face).append(" ]");
  }
  return text;
}

bool IsLabel(const CControlUI& control) {
  return std::wstring_view(control.GetClass()) == L"Label";
}

// The layout's pixels in character cells: a column is 8 px wide and a row
// 16 px tall, rounded to the nearest cell; a size given stays one cell at
// least. The window's own size and padding go: the terminal is its frame,
// and the window as wide as the terminal.
constexpr int kPixelsPerColumn = 8;
constexpr int kPixelsPerRow = 16;

int Cells(int pixels, int per_cell) { return (pixels + per_cell / 2) / per_cell; }
int SizeCells(int pixels, int per_cell) {
  return pixels > 0 ? std::max(Cells(pixels, per_cell), 1) : 0;
}

class CellMeasurer final : public TextMeasurer {
 public:
  Size Measure(const CControlUI& control, int width) override {
    if (control.IsClickable()) return Size{TextWidth(ButtonFace(control)) + kButtonFrame, 1};
    const std::vector<std::wstring> lines = WrapText(Printable(control.GetText()), width);
    int widest = 0;
    for (const std::wstring& line : lines) widest = std::max(widest, TextWidth(line));
    return Size{widest, static_cast<int>(lines.size())};
  }

  // A label beside buttons (a title) keeps its text on one line, or the
  // row goes one below the other: no title broken in the middle.
  int WidthInRow(const CControlUI& control) override {
    return TextWidth(Printable(control.GetText()));
  }

  // The fewest columns that `control` takes with no word cut.
  int MinimumWidth(const CControlUI& control) {
    if (control.IsClickable()) return TextWidth(ButtonFace(control)) + kButtonFrame;
    return LongestWord(Printable(control.GetText()));
  }

  Geometry Units(const CControlUI& control) override {
    const Geometry& g = control.GetGeometry();
    Geometry cells;
    cells.align = g.align;
    const bool across = std::wstring_view(control.GetClass()) == L"HorizontalLayout";
    cells.gap = Cells(g.gap, across ? kPixelsPerColumn : kPixelsPerRow);
    if (control.GetParent() == nullptr) return cells;  // the window
    cells.width = SizeCells(g.width, kPixelsPerColumn);
    cells.height = SizeCells(g.height, kPixelsPerRow);
    cells.padding =
        Padding{Cells(g.padding.left, kPixelsPerColumn), Cells(g.padding.top, kPixelsPerRow),
                Cells(g.padding.right, kPixelsPerColumn), Cells(g.padding.bottom, kPixelsPerRow)};
    return cells;
  }

  // The terminal shows the page chosen, and scrolls what does not fit.
  bool ShownPageOnly() const override { return true; }
};

// A text placed on a row of the frame.
struct Piece {
  int column = 0;
  std::string text;  // UTF-8, escape sequences included
  int width = 0;     // columns on the screen
  bool button = false;
  bool focus = false;
};

// Arranges the window in the terminal's width and draws every shown control
// at its place.
class Renderer {
 public:
  Renderer(const View& view, int width) : view_(view), width_(std::max(width, 1)) {}

  std::vector<FrameLine> Render() {
    if (view_.root == nullptr) return {};
    if (view_.minimised) {
      std::vector<FrameLine> caption;
      for (const std::wstring& line : WrapText(Printable(view_.root->GetText()), width_)) {
        caption.push_back(FrameLine{WideToUtf8(line), false, false});
      }
      return caption;
    }
    const Size size = ArrangeWindow(*view_.root, width_, measurer_);
    rows_.resize(static_cast<std::size_t>(std::max(size.cy, 0)));
    Place(*view_.root);
    std::vector<FrameLine> lines;
    for (std::vector<Piece>& row : rows_) lines.push_back(Compose(&row));
    return lines;
  }

 private:
  void Place(const CControlUI& control) {
    const Geometry g = measurer_.Units(control);
    const Rect& pos = control.GetPos();
    const Rect inner{pos.left + g.padding.left, pos.top + g.padding.top,
                     pos.right - g.padding.right, pos.bottom - g.padding.bottom};
    if (control.IsClickable()) {
      const bool focused = &control == view_.focus;
      const int width = TextWidth(ButtonFace(control)) + kButtonFrame;
      Put(inner.top, inner.left + AlignOffset(g.align, inner.Width(), width),
          Piece{0, ButtonText(control, focused), width, true, focused});
    } else if (IsLabel(control)) {
      const std::vector<std::wstring> lines =
          WrapText(Printable(control.GetText()), std::max(inner.Width(), 1));
      for (int i = 0; i < std::min(static_cast<int>(lines.size()), inner.Height()); ++i) {
        const std::wstring& line = lines[static_cast<std::size_t>(i)];
        const int width = TextWidth(line);
        Put(inner.top + i, inner.left + AlignOffset(g.align, inner.Width(), width),
            Piece{0, WideToUtf8(line), width, false, false});
      }
    } else {
      for (int i = 0; i < control.GetCount(); ++i) {
        if (control.IsChildShown(i)) Place(*control.GetItemAt(i));
      }
    }
  }

  void Put(int row, int column, Piece piece) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    piece.column = column;
    rows_[static_cast<std::size_t>(row)].push_back(std::move(piece));
  }

  // A row's pieces from left to right, spaces between them, cut to the
  // terminal's width. A piece that would overlap the one before it goes
  // after it instead.
  FrameLine Compose(std::vector<Piece>* pieces) const {
    std::stable_sort(pieces->begin(), pieces->end(),
                     [](const Piece& a, const Piece& b) { return a.column < b.column; });
    FrameLine line;
    int used = 0;
    for (const Piece& piece : *pieces) {
      if (used >= width_) break;
      if (piece.column > used) {
        line.text.append(static_cast<std::size_t>(piece.column - used), ' ');
        used = piece.column;
      }
      line.text += piece.text;
      used += piece.width;
      line.button = line.button || piece.button;
      line.focus = line.focus || piece.focus;
    }
    line.text = ClipLine(line.text, width_);
    return line;
  }

  const View& view_;
  const int width_;
  CellMeasurer measurer_;
  std::vector<std::vector<Piece>> rows_;
};

}  // namespace

int TextWidth(std::wstring_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();)
    width += terminal_cells::CharWidth(wide_text::NextCodePoint(text, &i));
  return width;
}

namespace {

// Punctuation that a line does not begin with: it stays with the word
// before it, as Chinese and English typesetting both keep it.
bool ClosesWord(char32_t c) {
  static constexpr std::u32string_view kClosing =
      U",.;:!?)]}%\u3001\u3002\uFF0C\uFF0E\uFF1B\uFF1A\uFF01\uFF1F\uFF09\u300D\u300F\u3011\u300B"
      U"\u3009\u201D\u2019\u2026\uFF05\u30FB\u00B7";
  return kClosing.find(c) != std::u32string_view::npos;
}

// Punctuation that a line does not end with: it stays with what follows.
bool OpensWord(char32_t c) {
  static constexpr std::u32string_view kOpening =
      U"\uFF08\u300C\u300E\u3010\u300A\u3008\u201C\u2018";
  return kOpening.find(c) != std::u32string_view::npos;
}

char32_t CodePointAt(std::wstring_view text, std::size_t at) {
  return wide_text::NextCodePoint(text, &at);
}

bool IsWide(std::wstring_view text, std::size_t at) {
  return terminal_cells::CharWidth(CodePointAt(text, at)) == 2;
}

// The end of the word that begins at `i` (not a space): one wide
// character, or a run of other characters up to a space or a wide
// character; with the opening marks before it and the closing ones after.
std::size_t WordEnd(std::wstring_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size() && OpensWord(CodePointAt(text, end)))
    wide_text::NextCodePoint(text, &end);
  if (end < text.size() && IsWide(text, end) && !ClosesWord(CodePointAt(text, end))) {
    wide_text::NextCodePoint(text, &end);
  } else {
    while (end < text.size() && text[end] != L' ' &&
           (!IsWide(text, end) || ClosesWord(CodePointAt(text, end)))) {
      wide_text::NextCodePoint(text, &end);
    }
  }
  while (end < text.size() && ClosesWord(CodePointAt(text, end))) {
    wide_text::NextCodePoint(text, &end);
  }
  return std::max(end, i + 1);
}

}  // namespace

int LongestWord(std::wstring_view text) {
  int longest = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == L' ') {
      ++i;
      continue;
    }
    const std::size_t end = WordEnd(text, i);
    longest = std::max(longest, TextWidth(text.substr(i, end - i)));
    i = end;
  }
  return longest;
}

std::vector<std::wstring> WrapText(std::wstring_view text, int width) {
  width = std::max(width, 1);
  std::vector<std::wstring> lines;
  std::wstring line;
  int used = 0;
  bool space_before = false;
  const auto flush = [&] {
    lines.push_back(std::move(line));
    line.clear();
    used = 0;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == L' ') {
      space_before = true;
      ++i;
      continue;
    }
    const std::size_t end = WordEnd(text, i);
    std::wstring_view word = text.substr(i, end - i);
    i = end;
    const int gap = (space_before && used > 0) ? 1 : 0;
    space_before = false;
    int word_width = TextWidth(word);
    if (used + gap + word_width <= width) {
      line.append(static_cast<std::size_t>(gap), L' ').append(word);
      used += gap + word_width;
      continue;
    }
    if (used > 0) flush();
    // Cut a word that no line can hold; each piece holds one character at
    // least.
    while (word_width > width) {
      std::size_t take = 0;
      int taken = 0;
      while (take < word.size()) {
        std::size_t next = take;
        const int w = terminal_cells::CharWidth(wide_text::NextCodePoint(word, &next));
        if (take > 0 && taken + w > width) break;
        taken += w;
        take = next;
      }
      line.assign(word.substr(0, take));
      flush();
      word.remove_prefix(take);
      word_width -= taken;
    }
    line.assign(word);
    used = word_width;
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

int MinimumWidth(const View& view) {
  if (view.root == nullptr) return 1;
  CellMeasurer measurer;
  int widest = 1;
  const auto visit = [&](const auto& self, const CControlUI& control) -> void {
    if (control.IsClickable() || IsLabel(control)) {
      widest = std::max(widest, measurer.MinimumWidth(control));
      return;
    }
    int row = 0;
    int shown = 0;
    bool buttons_only = std::wstring_view(control.GetClass()) == L"HorizontalLayout";
    for (int i = 0; i < control.GetCount(); ++i) {
      if (!control.IsChildShown(i)) continue;
      const CControlUI& child = *control.GetItemAt(i);
      buttons_only = buttons_only && child.IsClickable();
      row += measurer.MinimumWidth(child);
      ++shown;
      self(self, child);
    }
    if (buttons_only && shown > 0) {
      widest = std::max(widest, row + measurer.Units(control).gap * (shown - 1));
    }
  };
  visit(visit, *view.root);
  return widest;
}

int TitleRows(const View& view) {
  if (view.root == nullptr) return 0;
  for (int i = 0; i < view.root->GetCount(); ++i) {
    if (view.root->IsChildShown(i)) return view.root->GetItemAt(i)->GetPos().Height();
  }
  return 0;
}

std::vector<FrameLine> RenderFrame(const View& view, int width) {
  return Renderer(view, width).Render();
}

std::vector<std::string> RenderView(const View& view, int width) {
  std::vector<std::string> texts;
  for (FrameLine& line : RenderFrame(view, width)) texts.push_back(std::move(line.text));
  return texts;
}

}  // namespace dui
