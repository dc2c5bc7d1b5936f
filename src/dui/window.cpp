/*
 * Runs a window as a modal dialog over a Display, and fills it from a layout file when the window
 * is a WindowImplBase. Create opens the display and lets OnCreate prepare the content; ShowModal
 * then alternates painting and input until closed_ is set. Close records just the result, and
 * ShowModal destroys the display afterwards. A non-null display_ is what marks the window as
 * existing, so Create must succeed before ShowModal can run.
 */
#include "dui/window.h"

#include <utility>

#include "dui/culture.h"
#include "dui/layout.h"

namespace dui {
namespace {

// Gives the display back on every path out of the modal loop.
class ModalScope {
 public:
  explicit ModalScope(Display& display) : display_(display) {}
  ~ModalScope() { display_.EndModal(); }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  Display& display_;
};

}  // namespace

CWindowWnd::~CWindowWnd() = default;

WindowHandle CWindowWnd::Create(WindowHandle parent, const wchar_t* name, std::uint32_t style,
                                std::uint32_t ex_style, int x, int y, int cx, int cy, MenuHandle) {
  if (display_ != nullptr) return GetHWND();
  display_ = OpenDisplay();
  if (display_ == nullptr) return nullptr;
  closed_ = false;
  code_ = kModalDismissed;
  const WindowParams params{GetWindowClassName(), name, parent, style, ex_style, x, y, cx, cy};
  // OnCreate runs second because it may attach content to the created display. If either step
  // fails, the reset makes GetHWND below return null.
  if (!display_->Create(params) || !OnCreate()) display_.reset();
  return GetHWND();
}

WindowHandle CWindowWnd::GetHWND() const {
  return display_ != nullptr ? display_->NativeHandle() : nullptr;
}

void CWindowWnd::CenterWindow() {
  if (display_ != nullptr) display_->Center();
}

bool CWindowWnd::SetWindowPos(WindowHandle insert_after, int, int, int, int, unsigned) {
  if (display_ == nullptr) return false;
  if (insert_after == kTopmostWindow) display_->SetTopmost();
  return true;
}

int CWindowWnd::ShowModal() {
  if (display_ == nullptr) return kModalNoWindow;
  // A window closed before this call, for instance from OnCreate, skips the loop and still returns
  // its code.
  if (!closed_) {
    if (!display_->BeginModal()) {
      display_.reset();
      OnFinalMessage();
      return kModalNoWindow;
    }
    // Ends with this block, so EndModal runs before display_ is reset and the reference stays
    // valid.
    ModalScope scope(*display_);
    while (!closed_) {
      OnPaint(*display_);
      Dispatch(display_->NextInput());
    }
  }
  display_.reset();
  OnFinalMessage();
  return code_;
}

void CWindowWnd::Close(int code) {
  // The first close wins: Close(1) followed by Close(2) leaves code_ at 1.
  if (display_ == nullptr || closed_) return;
  closed_ = true;
  code_ = code;
}

std::intptr_t CWindowWnd::SendMessageW(unsigned message, std::uintptr_t wparam,
                                       std::intptr_t lparam) {
  return display_ != nullptr ? display_->SendWindowMessage(message, wparam, lparam) : 0;
}

void CWindowWnd::OnPaint(Display& display) { display.Draw(View{}); }

void CWindowWnd::OnInput(const Input& input) {
  if (input.kind == Input::Kind::kEscape) Close(kModalDismissed);
}

void CWindowWnd::Dispatch(const Input& input) {
  switch (input.kind) {
    case Input::Kind::kRedraw:
      // Returning is enough, since the loop in ShowModal paints before it waits for the next
      // input.
      return;
    case Input::Kind::kClose:
      // Handled before OnInput, so an override cannot swallow a close request.
      Close(kModalDismissed);
      return;
    default:
      break;
  }
  OnInput(input);
}

WindowImplBase::~WindowImplBase() = default;

void WindowImplBase::Notify(Notification& msg) {
  if (msg.sType == L"click") OnClick(msg);
}

void WindowImplBase::OnClick(Notification&) {}

bool WindowImplBase::OnCreate() {
  Layout layout;
  if (!LoadLayoutFile(LayoutFilePath(CPaintManagerUI::GetResourcePath(), GetSkinFile()),
                      *UICulture::GetInstance(), &layout)) {
    return false;
  }
  // The dialog must be attached before GetRoot is asked for the root handed to the display.
  paint_manager_.AttachDialog(std::move(layout));
  paint_manager_.AddNotifier(this);
  GetDisplay()->Attach(*paint_manager_.GetRoot());
  return true;
}

void WindowImplBase::OnPaint(Display& display) {
  display.Draw(View{paint_manager_.GetRoot(), paint_manager_.GetFocus()});
}

void WindowImplBase::OnInput(const Input& input) {
  // Esc dismisses the window only when the paint manager has not handled it.
  if (!paint_manager_.HandleInput(input) && input.kind == Input::Kind::kEscape)
    Close(kModalDismissed);
}

}  // namespace dui
