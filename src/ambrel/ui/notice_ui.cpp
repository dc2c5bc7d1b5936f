#include "ui/notice_ui.h"
#include "common/user_locale.h"

#include <memory>
#include <new>

#include "ambrel/stability_log.h"
#include "collect/events.h"
#include "dui/dui.h"
#include "log.h"
#include "platform/env.h"
#include "ui/notice_dialog.h"

namespace ambrel {

void InitUiResources() {
  dui::CPaintManagerUI::SetInstance(nullptr);
  dui::CPaintManagerUI::SetResourcePath(dui::CPaintManagerUI::GetInstancePath() + L"res/");
  dui::UICulture::GetInstance()->setResPath(dui::CPaintManagerUI::GetInstancePath() +
                                            L"res/values/");
  dui::UICulture::GetInstance()->setLocale(user_locale::DisplayLanguage(ReadLocaleName()), true);
}

std::wstring ReadLocaleName() { return platform::CurrentEnv().UserLocaleName(); }

int ShowNoticeDialog(std::string page) {
  auto* dialog = new (std::nothrow) NoticeDialog();
  if (dialog == nullptr) return 0;
  // Destroyed through the virtual destructor of its window base.
  const std::unique_ptr<dui::CWindowWnd> owner(dialog);
  dialog->Create(nullptr, L"NoticeDialog", dui::kStylePopup, dui::kExStyleWindowEdge,
                 dui::kUseDefault, dui::kUseDefault, dui::kUseDefault, dui::kUseDefault, nullptr);
  // A layout or language file that cannot be used leaves no window: say
  // which and why, since the result alone reads as a refusal.
  if (const dui::LoadError& error = dialog->GetLoadError(); error.IsSet()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "ShowNoticeDialog",
                     "the notice could not be shown: ", error.file.str(), ": ", error.reason);
    events::NoticeNotShown(error.file.str() + L": " + error.reason);
  }
  dialog->CenterWindow();
  dialog->SelectPage(page);
  if (dialog->GetHWND() != nullptr) {
    dialog->SetWindowPos(dui::kTopmostWindow, 0, 0, 0, 0, dui::kSwpNoMove | dui::kSwpNoSize);
  }
  const int code = dialog->ShowModal();
  // No terminal or display to show it on: no refusal either.
  if (code == dui::kModalNoWindow && !dialog->GetLoadError().IsSet()) {
    AMBREL_LOG_ERROR(
        log::kAmbrelSource, "ShowNoticeDialog",
        "the notice could not be shown: there is no terminal or display to show it on");
    events::NoticeNotShown(L"there is no terminal or display to show it on");
  }
  return code == kNoticeAgreed ? 1 : 0;
}

}  // namespace ambrel
