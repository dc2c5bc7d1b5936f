/*
 * Keeps the focus of a window's control tree and turns inputs into notifications. HandleInput
 * finds a button by focus, shortcut, name or pointer, and a click that passes its checks goes out
 * through SendNotify to the notifiers. The shown buttons are gathered from the tree anew for each
 * query, so a change in what is shown counts at once. Until AttachDialog supplies a tree, the
 * lookups find nothing.
 */
#include "dui/paint_manager.h"

#include <algorithm>

#include "system.h"

namespace dui {
namespace {

struct ClassSettings {
  InstanceHandle instance = nullptr;
  CDuiString resource_path;
};

ClassSettings& Settings() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static ClassSettings* const settings = new ClassSettings();
  return *settings;
}

// Goes depth first, a control before its children, and this order is the one in which the focus
// moves. A child not shown is skipped with its whole subtree.
void CollectShownButtons(CControlUI* control, std::vector<CControlUI*>* buttons) {
  if (control->IsClickable()) buttons->push_back(control);
  for (int i = 0; i < control->GetCount(); ++i) {
    if (control->IsChildShown(i)) CollectShownButtons(control->GetItemAt(i), buttons);
  }
}

char32_t LowerAscii(char32_t c) { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }

}  // namespace

void CPaintManagerUI::SetInstance(InstanceHandle instance) { Settings().instance = instance; }

InstanceHandle CPaintManagerUI::GetInstance() { return Settings().instance; }

CDuiString CPaintManagerUI::GetInstancePath() { return ExecutableFolder(); }

void CPaintManagerUI::SetResourcePath(const wchar_t* path) {
  Settings().resource_path = CDuiString(path);
}

CDuiString CPaintManagerUI::GetResourcePath() { return Settings().resource_path; }

void CPaintManagerUI::AttachDialog(Layout layout) {
  root_ = std::move(layout.root);
  escape_ = layout.escape;
  // The old focus belonged to the tree just replaced, so it is cleared before the early return.
  focus_ = nullptr;
  if (root_ == nullptr) return;
  CControlUI* first = layout.focus.IsEmpty() ? nullptr : root_->FindByName(layout.focus);
  // An unknown name falls back to the first shown button, enabled or not. No setfocus is sent
  // here.
  if (first == nullptr) {
    const std::vector<CControlUI*> buttons = ShownButtons();
    if (!buttons.empty()) first = buttons.front();
  }
  focus_ = first;
}

CControlUI* CPaintManagerUI::FindControl(const wchar_t* name) const {
  if (root_ == nullptr || name == nullptr) return nullptr;
  return root_->FindByName(name);
}

// The focused button may have been hidden since, so it counts only while it is among the shown
// ones.
CControlUI* CPaintManagerUI::GetFocus() const {
  const std::vector<CControlUI*> buttons = ShownButtons();
  return std::find(buttons.begin(), buttons.end(), focus_) != buttons.end() ? focus_ : nullptr;
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (control == focus_) return;
  focus_ = control;
  SendNotify(control, L"setfocus");
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) return false;
  notifiers_.push_back(notifier);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  const auto found = std::find(notifiers_.begin(), notifiers_.end(), notifier);
  if (found == notifiers_.end()) return false;
  notifiers_.erase(found);
  return true;
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const wchar_t* type) {
  Notification msg{CDuiString(type), sender};
  // A copy, so that a notifier may remove itself.
  const std::vector<INotifyUI*> notifiers = notifiers_;
  // A notifier removed by an earlier one is still called from the copy, so it must live until the
  // loop ends. One added meanwhile waits for the next message.
  for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
}

bool CPaintManagerUI::HandleInput(const Input& input) {
  switch (input.kind) {
    case Input::Kind::kNext:
      MoveFocus(1);
      return true;
    case Input::Kind::kPrevious:
      MoveFocus(-1);
      return true;
    case Input::Kind::kActivate:
      return Click(GetFocus());
    case Input::Kind::kKey:
      return Click(ButtonForKey(input.key));
    case Input::Kind::kEscape:
      return Click(ShownButtonNamed(escape_));
    case Input::Kind::kClick:
      return ClickShown(input.control);
    case Input::Kind::kFocus:
      return FocusShown(input.control);
    case Input::Kind::kRedraw:
    case Input::Kind::kClose:
      break;
  }
  return false;
}

std::vector<CControlUI*> CPaintManagerUI::ShownButtons() const {
  std::vector<CControlUI*> buttons;
  if (root_ != nullptr) CollectShownButtons(root_.get(), &buttons);
  return buttons;
}

void CPaintManagerUI::MoveFocus(int step) {
  std::vector<CControlUI*> buttons = ShownButtons();
  // A button not enabled is passed over, unless it has the focus.
  std::erase_if(buttons, [this](const CControlUI* b) { return !b->IsEnabled() && b != focus_; });
  if (buttons.empty()) return;
  const auto count = static_cast<int>(buttons.size());
  const auto found = std::find(buttons.begin(), buttons.end(), focus_);
  int index = 0;
  if (found != buttons.end()) {
    // Adding count keeps the sum from going negative: with 3 buttons, focus on 0 and step -1, (0 -
    // 1 + 3) % 3 is 2, the last.
    index = (static_cast<int>(found - buttons.begin()) + step + count) % count;
  } else if (step < 0) {
    index = count - 1;
  }
  SetFocus(buttons[static_cast<std::size_t>(index)]);
}

CControlUI* CPaintManagerUI::ShownButtonNamed(const CDuiString& name) const {
  if (name.IsEmpty()) return nullptr;
  for (CControlUI* button : ShownButtons()) {
    if (button->GetName() == name) return button;
  }
  return nullptr;
}

CControlUI* CPaintManagerUI::ButtonForKey(char32_t key) const {
  const char32_t lower = LowerAscii(key);
  for (CControlUI* button : ShownButtons()) {
    // Only the typed key is lowered, so a shortcut must be stored in lower case to match. A
    // disabled match is returned too, and Click refuses it.
    if (button->GetShortcut() != 0 && static_cast<char32_t>(button->GetShortcut()) == lower) {
      return button;
    }
  }
  return nullptr;
}

// The pointer is only compared with the shown buttons. A change of focus is notified before the
// click, and Click tests the button again afterwards.
bool CPaintManagerUI::ClickShown(const CControlUI* control) {
  for (CControlUI* button : ShownButtons()) {
    if (button != control || !button->IsEnabled()) continue;
    SetFocus(button);  // a button takes the focus when it is clicked
    return Click(button);
  }
  return false;
}

bool CPaintManagerUI::FocusShown(const CControlUI* control) {
  for (CControlUI* button : ShownButtons()) {
    if (button != control || !button->IsEnabled()) continue;
    SetFocus(button);
    return true;
  }
  return false;
}

// Takes null, so that a failed lookup can be passed straight in and gives false.
bool CPaintManagerUI::Click(CControlUI* button) {
  if (button == nullptr || !button->IsClickable() || !button->IsEnabled()) return false;
  SendNotify(button, L"click");
  return true;
}

}  // namespace dui
