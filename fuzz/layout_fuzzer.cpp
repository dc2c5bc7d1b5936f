// Arbitrary bytes as a layout file. What the reader accepts is driven as a
// window would drive it (focus moves, shortcuts, page selection) and drawn
// at two terminal widths; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dui/dui.h"
#include "posix/terminal/screen.h"

namespace {

// Ignores the notifications; the controls must survive any sequence of
// them.
class Sink : public dui::INotifyUI {
 public:
  void Notify(dui::Notification&) override {}
};

// A character cell a unit, a line of text a row: what the reader accepts is
// arranged too.
class CellMeasurer : public dui::TextMeasurer {
 public:
  dui::Size Measure(const dui::CControlUI& control, int width) override {
    const int length = dui::TextWidth(control.GetText().str());
    if (control.IsClickable()) return dui::Size{length + 4, 1};
    const int lines = static_cast<int>(dui::WrapText(control.GetText().str(), width).size());
    return dui::Size{length < width ? length : width, lines};
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The shipped English texts, so that layouts may name them.
  dui::UICulture* culture = dui::UICulture::GetInstance();
  culture->setResPath(L"" AMBREL_SOURCE_DIR "/res/values/");
  culture->setLocale(L"en-US", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  dui::Layout layout;
  if (!dui::ParseLayout(xml, *dui::UICulture::GetInstance(), &layout)) return 0;

  dui::CPaintManagerUI controls;
  controls.AttachDialog(std::move(layout));
  Sink sink;
  controls.AddNotifier(&sink);
  if (auto* tabs = dynamic_cast<dui::CTabLayoutUI*>(controls.FindControl(L"majortablayout"))) {
    tabs->SelectItemByName(dui::CDuiString(L"StabilityLog"));
  }
  using Kind = dui::Input::Kind;
  const dui::Input inputs[] = {{Kind::kNext, 0},   {Kind::kPrevious, 0}, {Kind::kActivate, 0},
                               {Kind::kEscape, 0}, {Kind::kKey, U'a'},   {Kind::kKey, U'X'}};
  for (const dui::Input& input : inputs) controls.HandleInput(input);
  // The narrowest terminal cuts every word; a common one wraps at spaces.
  CellMeasurer measurer;
  for (int width : {1, 80}) {
    dui::ArrangeWindow(*controls.GetRoot(), width, measurer);
    dui::RenderView(dui::View{controls.GetRoot(), controls.GetFocus(), false}, width);
  }
  dui::RenderView(dui::View{controls.GetRoot(), controls.GetFocus(), true}, 20);
  return 0;
}
