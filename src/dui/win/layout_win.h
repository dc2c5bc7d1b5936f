// The layout of the Win32 display at a DPI: texts measured in the message
// font as the child controls draw them, lengths scaled to the window's DPI.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "dui/arrange.h"
#include "dui/controls.h"
#include "win/metrics_win.h"
#include "win/ui_handles.h"

namespace dui::win {

// The width of a window whose layout gives none.
constexpr int kDefaultWidth = 480;
// A button's face around its text, and its least width.
constexpr int kButtonMarginX = 16;
constexpr int kButtonMarginY = 7;
constexpr int kMinButtonWidth = 88;

// Texts measured as the child controls draw them, and the layout's lengths
// at the window's DPI; the window itself no wider than `max_width`.
class GdiMeasurer final : public TextMeasurer {
 public:
  GdiMeasurer(HFONT font, int dpi, const CControlUI* root, int max_width)
      : dc_(::CreateCompatibleDC(nullptr)), dpi_(dpi), root_(root), max_width_(max_width) {
    line_ = Scale(16, dpi);
    if (dc_.get() == nullptr) return;
    if (font != nullptr) previous_ = ::SelectObject(dc_.get(), font);
    TEXTMETRICW metrics{};
    if (::GetTextMetricsW(dc_.get(), &metrics)) line_ = metrics.tmHeight;
  }
  ~GdiMeasurer() override {
    if (previous_ != nullptr) ::SelectObject(dc_.get(), previous_);
  }
  GdiMeasurer(const GdiMeasurer&) = delete;
  GdiMeasurer& operator=(const GdiMeasurer&) = delete;

  Size Measure(const CControlUI& control, int width) override {
    const std::wstring& text = control.GetText().str();
    const int length = static_cast<int>(text.size());
    if (control.IsClickable()) {
      // A button's text as it draws it: "&" marks a letter and takes no room.
      RECT rect{0, 0, 0, 0};
      if (dc_.get() != nullptr && length > 0) {
        ::DrawTextW(dc_.get(), text.c_str(), length, &rect, DT_CALCRECT | DT_SINGLELINE);
      }
      return Size{
          std::max<int>(rect.right + 2 * Scale(kButtonMarginX, dpi_), Scale(kMinButtonWidth, dpi_)),
          line_ + 2 * Scale(kButtonMarginY, dpi_)};
    }
    return Wrapped(text, width);
  }

  // The size of a label's `text` wrapped to `width`; one line when empty.
  Size Wrapped(const std::wstring& text, int width) {
    if (text.empty() || dc_.get() == nullptr) return Size{0, line_};
    RECT rect{0, 0, std::max(width, 1), 0};
    ::DrawTextW(dc_.get(), text.c_str(), static_cast<int>(text.size()), &rect,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    return Size{static_cast<int>(rect.right), std::max<int>(rect.bottom, line_)};
  }

  // The height of a line of the font.
  int line() const { return line_; }

  Geometry Units(const CControlUI& control) override {
    Geometry g = control.GetGeometry();
    g.width = Scale(g.width, dpi_);
    g.height = Scale(g.height, dpi_);
    g.padding = Padding{Scale(g.padding.left, dpi_), Scale(g.padding.top, dpi_),
                        Scale(g.padding.right, dpi_), Scale(g.padding.bottom, dpi_)};
    g.gap = Scale(g.gap, dpi_);
    if (&control == root_ && g.width > max_width_) g.width = max_width_;
    return g;
  }

 private:
  win::UniqueMemoryDc dc_;
  HGDIOBJ previous_ = nullptr;
  int dpi_;
  const CControlUI* root_;
  int max_width_;
  int line_ = 16;
};

// The first tab layout in `control`, which is the part that scrolls.
CControlUI* FirstTabLayout(CControlUI& control);

// Whether `control` is `ancestor` or lies inside it.
bool IsWithin(const CControlUI& control, const CControlUI& ancestor);

// A text of the display language; empty where the language has none.
std::wstring LanguageText(const wchar_t* id);

}  // namespace dui::win
