// Arbitrary bytes as a layout file. What the reader accepts is driven as a
// window would drive it (focus moves, shortcuts, page selection) and drawn
// at two terminal widths, scrolled on small terminals and printed as plain
// lines; nothing may crash or leak, no row may be wider or more rows drawn
// than the terminal has, and plain lines hold no escape sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "dui/dui.h"
#include "posix/terminal/line_form.h"
#include "posix/terminal/screen.h"
#include "posix/terminal/viewport.h"
#include "text.h"

namespace {

// Ignores the notifications; the controls must survive any sequence of
// them.
class Sink : public dui::INotifyUI {
 public:
  void Notify(dui::Notification&) override {}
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
  // Either way the arranged lines fit.
  for (int width : {1, 80}) {
    for (const std::string& line :
         dui::RenderView(dui::View{controls.GetRoot(), controls.GetFocus(), false}, width)) {
      if (dui::TextWidth(dui::Utf8ToWide(dui::PlainLine(line))) > width) std::abort();
    }
  }
  dui::RenderView(dui::View{controls.GetRoot(), controls.GetFocus(), true}, 20);

  const dui::View view{controls.GetRoot(), controls.GetFocus(), false};
  const dui::ScrollHints hints{L"unseen hint text", L"seen hint text"};
  for (const auto& [width, height] : {std::pair{30, 8}, {10, 5}, {4, 2}, {1, 1}}) {
    dui::Viewport viewport;
    const auto frame = dui::RenderFrame(view, width);
    for (const dui::ScrollKey key : {dui::ScrollKey::kNone, dui::ScrollKey::kPageDown,
                                     dui::ScrollKey::kBottom, dui::ScrollKey::kLineUp}) {
      viewport.Scroll(key);
      const auto rows = viewport.Place(frame, width, height, hints);
      if (rows.size() > static_cast<std::size_t>(height)) std::abort();
      for (const std::string& row : rows) {
        if (dui::TextWidth(dui::Utf8ToWide(dui::PlainLine(row))) > width) std::abort();
      }
    }
  }
  dui::LineForm form;
  if (form.Next(dui::RenderFrame(view, 80), false).find('\x1b') != std::string::npos) {
    std::abort();
  }
  return 0;
}
