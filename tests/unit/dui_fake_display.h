// A display for tests: its inputs come from a script, and what the window
// asks of it is recorded. When the script runs out it closes the window,
// so a test never waits for a person. It minimises as the terminal does,
// folding the window to its caption until the next input.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dui/controls.h"
#include "dui/display.h"

namespace dui::testing {

// What a drawn frame showed.
struct Frame {
  std::wstring focus;  // the focused button's name
  bool minimised = false;
  std::wstring texts;  // the shown labels' and buttons' texts, one a line
};

struct DisplayRecord {
  int opened = 0;
  int destroyed = 0;
  int centred = 0;
  int topmost = 0;
  int begun = 0;
  int ended = 0;
  // How many calls to NextInput came before the window was made topmost
  // and centred; -1 while it was not.
  int topmost_after_inputs = -1;
  int inputs = 0;
  int attached = 0;
  // What the window was made with; its texts are copied.
  std::wstring class_name;
  std::wstring name;
  WindowParams params;
  // The messages sent to the window, as "message:wparam".
  std::vector<std::string> messages;
  std::vector<Frame> frames;
};

// One step of a script: the input it hands over, and anything it does
// first (such as sending a notification).
using Step = std::function<Input()>;

inline Step Press(char32_t key) {
  return [key] { return Input{Input::Kind::kKey, key}; };
}
inline Step Send(Input::Kind kind) {
  return [kind] { return Input{kind, 0}; };
}

inline void CollectTexts(const CControlUI& control, std::wstring* texts) {
  if (!control.GetText().IsEmpty()) *texts += control.GetText().str() + L"\n";
  for (int i = 0; i < control.GetCount(); ++i) {
    if (control.IsChildShown(i)) CollectTexts(*control.GetItemAt(i), texts);
  }
}

class FakeDisplay : public Display {
 public:
  FakeDisplay(DisplayRecord& record, std::deque<Step>& script, bool begin_fails)
      : record_(record), script_(script), begin_fails_(begin_fails) {
    ++record_.opened;
  }
  ~FakeDisplay() override { ++record_.destroyed; }

  bool Create(const WindowParams& params) override {
    record_.params = params;
    record_.class_name = params.class_name != nullptr ? params.class_name : L"";
    record_.name = params.name != nullptr ? params.name : L"";
    record_.params.class_name = record_.params.name = nullptr;
    return true;
  }
  void Attach(CControlUI&) override { ++record_.attached; }
  std::intptr_t SendWindowMessage(unsigned message, std::uintptr_t wparam, std::intptr_t) override {
    record_.messages.push_back(std::to_string(message) + ":" + std::to_string(wparam));
    fold_.OnMessage(message, wparam);
    return 0;
  }
  void Center() override { ++record_.centred; }
  void SetTopmost() override {
    ++record_.topmost;
    record_.topmost_after_inputs = record_.inputs;
  }
  bool BeginModal() override {
    ++record_.begun;
    return !begin_fails_;
  }
  void Draw(const View& view) override {
    Frame frame;
    frame.minimised = fold_.folded();
    if (view.focus != nullptr) frame.focus = view.focus->GetName().str();
    if (view.root != nullptr) CollectTexts(*view.root, &frame.texts);
    record_.frames.push_back(frame);
  }
  Input NextInput() override {
    ++record_.inputs;
    if (script_.empty()) return Input{Input::Kind::kClose, 0};
    Step step = std::move(script_.front());
    script_.pop_front();
    return fold_.Filter(step());
  }
  void EndModal() override { ++record_.ended; }

 private:
  DisplayRecord& record_;
  std::deque<Step>& script_;
  bool begin_fails_;
  CaptionFold fold_;
};

// Makes every window of the test use a FakeDisplay, or none at all (as
// where there is no terminal); the displays used before come back
// afterwards.
class ScopedFakeDisplays {
 public:
  enum class Mode { kWorking, kNoDisplay, kBeginFails };

  explicit ScopedFakeDisplays(Mode mode = Mode::kWorking) {
    previous_ = SetDisplayFactoryForTesting([this, mode]() -> std::unique_ptr<Display> {
      if (mode == Mode::kNoDisplay) return nullptr;
      return std::make_unique<FakeDisplay>(record, script, mode == Mode::kBeginFails);
    });
  }
  ~ScopedFakeDisplays() { SetDisplayFactoryForTesting(std::move(previous_)); }
  ScopedFakeDisplays(const ScopedFakeDisplays&) = delete;
  ScopedFakeDisplays& operator=(const ScopedFakeDisplays&) = delete;

  DisplayRecord record;
  std::deque<Step> script;

 private:
  DisplayFactory previous_;
};

}  // namespace dui::testing
