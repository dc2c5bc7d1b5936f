// The controls of one window, its focus and its notifications; and the
// class-wide settings of the layer: the module it works for and the folder
// its layouts are read from.
#pragma once

#include <vector>

#include "dui/controls.h"
#include "dui/display.h"
#include "dui/dui_string.h"
#include "dui/layout.h"

namespace dui {

// A module of the process (HINSTANCE on Windows).
using InstanceHandle = void*;

// One notification of a control, handed to the window's notifiers.
struct Notification {
  CDuiString sType;               // "click", "setfocus"
  CControlUI* pSender = nullptr;  // the control; may be null
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(Notification& msg) = 0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI() = default;
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  static void SetInstance(InstanceHandle instance);
  static InstanceHandle GetInstance();
  // The folder of the instance's module, with a trailing separator. On
  // POSIX systems every instance, null included, is the executable.
  static CDuiString GetInstancePath();
  // The folder that layout files are named relative to.
  static void SetResourcePath(const wchar_t* path);
  static CDuiString GetResourcePath();

  // Takes the controls of a loaded layout, and focuses its first button.
  void AttachDialog(Layout layout);
  CControlUI* GetRoot() const { return root_.get(); }
  // The first control named `name`; null when there is none.
  CControlUI* FindControl(const wchar_t* name) const;

  // The focused button; null when no button is shown.
  CControlUI* GetFocus() const;
  // Focuses `control` and notifies "setfocus".
  void SetFocus(CControlUI* control);

  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  // Hands a notification of `type` from `sender` to every notifier.
  void SendNotify(CControlUI* sender, const wchar_t* type);

  // Acts on one input: moves the focus, or clicks a button (a "click"
  // notification; a button clicked by `control` is focused first, and only
  // a shown one is clicked). A button not enabled is neither focused nor
  // clicked. False when nothing acts on it.
  bool HandleInput(const Input& input);

 private:
  // The buttons shown, in layout order.
  std::vector<CControlUI*> ShownButtons() const;
  void MoveFocus(int step);
  CControlUI* ShownButtonNamed(const CDuiString& name) const;
  CControlUI* ButtonForKey(char32_t key) const;
  bool ClickShown(const CControlUI* control);
  bool FocusShown(const CControlUI* control);
  bool Click(CControlUI* button);

  std::unique_ptr<CControlUI> root_;
  CControlUI* focus_ = nullptr;
  CDuiString escape_;
  std::vector<INotifyUI*> notifiers_;
};

}  // namespace dui
