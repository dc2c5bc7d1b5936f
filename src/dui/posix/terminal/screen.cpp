#include "posix/terminal/screen.h"

#include <algorithm>

#include "common/wide_text.h"
#include "dui/controls.h"
#include "text.h"

namespace dui {
namespace {

constexpr int kCellGap = 2;

struct Range {
  char32_t first;
  char32_t last;
};

// East Asian wide and fullwidth characters.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

bool InRanges(char32_t c, const Range* begin, const Range* end) {
  return std::any_of(begin, end, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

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

// One piece of a horizontal row.
struct Cell {
  std::string text;  // UTF-8, escape sequences included
  int width = 0;     // columns on the screen
  bool button = false;
  bool focus = false;
};

Cell ButtonCell(const CControlUI& button, bool focused) {
  std::wstring label = Printable(button.GetText());
  if (button.GetShortcut() != 0) {
    if (!label.empty()) label += L' ';
    label += L'(';
    label += button.GetShortcut();
    label += L')';
  }
  const std::string inner = WideToUtf8(label);
  Cell cell;
  cell.width = TextWidth(label) + 4;
  cell.button = true;
  cell.focus = focused;
  if (focused) {
    cell.text.append(kReverseVideo).append("[>").append(inner).append("<]").append(kNormalVideo);
  } else {
    cell.text.append("[ ").append(inner).append(" ]");
  }
  return cell;
}

Cell LabelCell(const CControlUI& label) {
  const std::wstring text = Printable(label.GetText());
  return Cell{WideToUtf8(text), TextWidth(text), false, false};
}

bool IsLabel(const CControlUI& control) {
  return std::wstring_view(control.GetClass()) == L"Label";
}

bool IsHorizontal(const CControlUI& control) {
  return std::wstring_view(control.GetClass()) == L"HorizontalLayout";
}

class Renderer {
 public:
  Renderer(const View& view, int width) : view_(view), width_(std::max(width, 1)) {}

  std::vector<FrameLine> Render() {
    if (view_.root == nullptr) return {};
    if (view_.minimised) {
      lines_.push_back(
          {WideToUtf8(WrapText(Printable(view_.root->GetText()), width_).front()), false, false});
    } else {
      RenderControl(*view_.root);
    }
    return std::move(lines_);
  }

 private:
  void RenderControl(const CControlUI& control) {
    if (control.IsClickable()) {
      const bool focused = &control == view_.focus;
      lines_.push_back({ButtonCell(control, focused).text, true, focused});
    } else if (IsLabel(control)) {
      for (const std::wstring& line : WrapText(Printable(control.GetText()), width_)) {
        lines_.push_back({WideToUtf8(line), false, false});
      }
    } else if (IsHorizontal(control)) {
      std::vector<Cell> cells;
      CollectCells(control, &cells);
      RenderRow(cells);
    } else {
      ForEachShownChild(control, [this](const CControlUI& child) { RenderControl(child); });
    }
  }

  template <class Visit>
  static void ForEachShownChild(const CControlUI& control, Visit visit) {
    for (int i = 0; i < control.GetCount(); ++i) {
      if (control.IsChildShown(i)) visit(*control.GetItemAt(i));
    }
  }

  void CollectCells(const CControlUI& control, std::vector<Cell>* cells) const {
    ForEachShownChild(control, [this, cells](const CControlUI& child) {
      if (child.IsClickable()) {
        cells->push_back(ButtonCell(child, &child == view_.focus));
      } else if (IsLabel(child)) {
        cells->push_back(LabelCell(child));
      } else {
        CollectCells(child, cells);
      }
    });
  }

  // The cells side by side, on as many lines as the width needs.
  void RenderRow(const std::vector<Cell>& cells) {
    FrameLine line;
    int used = 0;
    for (const Cell& cell : cells) {
      if (used > 0 && used + kCellGap + cell.width > width_) {
        lines_.push_back(std::move(line));
        line = FrameLine{};
        used = 0;
      }
      if (used > 0) {
        line.text.append(kCellGap, ' ');
        used += kCellGap;
      }
      line.text += cell.text;
      line.button = line.button || cell.button;
      line.focus = line.focus || cell.focus;
      used += cell.width;
    }
    if (used > 0) lines_.push_back(std::move(line));
  }

  const View& view_;
  const int width_;
  std::vector<FrameLine> lines_;
};

}  // namespace

int CharWidth(char32_t c) {
  if (c >= 0x300 && c <= 0x36F) return 0;  // combining diacritical marks
  if (c < kWide[0].first) return 1;
  return InRanges(c, std::begin(kWide), std::end(kWide)) ? 2 : 1;
}

int TextWidth(std::wstring_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) width += CharWidth(wide_text::NextCodePoint(text, &i));
  return width;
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
    // A word: one wide character, or a run of other characters up to a
    // space or a wide character.
    std::size_t end = i;
    if (CharWidth(wide_text::NextCodePoint(text, &end)) != 2) {
      while (end < text.size() && text[end] != L' ') {
        std::size_t next = end;
        if (CharWidth(wide_text::NextCodePoint(text, &next)) == 2) break;
        end = next;
      }
    }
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
        const int w = CharWidth(wide_text::NextCodePoint(word, &next));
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

std::vector<FrameLine> RenderFrame(const View& view, int width) {
  return Renderer(view, width).Render();
}

std::vector<std::string> RenderView(const View& view, int width) {
  std::vector<std::string> texts;
  for (FrameLine& line : RenderFrame(view, width)) texts.push_back(std::move(line.text));
  return texts;
}

}  // namespace dui
