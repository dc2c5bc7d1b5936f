// The modal consent dialog: a layout with a tab layout of notice pages and
// the buttons agree, cancel, close and minimise.
#pragma once

#include <string>

#include "dui/dui.h"

namespace ambrel {

// Codes the dialog closes with.
inline constexpr int kNoticeAgreed = 1;
inline constexpr int kNoticeDeclined = 2;

class NoticeDialog : public dui::WindowImplBase {
 public:
  NoticeDialog() = default;
  ~NoticeDialog() override;

  const wchar_t* GetWindowClassName() const override;
  // Hands clicks to OnClick; drops every other notification.
  void Notify(dui::Notification& msg) override;
  // Shows the notice page named `page`; the page shown stays when there is
  // none of that name.
  void SelectPage(const std::string& page);

 protected:
  dui::CDuiString GetSkinFile() override;
  // Agree closes the dialog with consent only once the display has had
  // the whole notice on screen; before that the click does nothing.
  void OnClick(dui::Notification& msg) override;
};

}  // namespace ambrel
