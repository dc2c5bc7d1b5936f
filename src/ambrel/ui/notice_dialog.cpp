#include "ui/notice_dialog.h"

#include "imported/suite.h"

namespace ambrel {

NoticeDialog::~NoticeDialog() = default;

const wchar_t* NoticeDialog::GetWindowClassName() const { return L"NoticeDialog"; }

dui::CDuiString NoticeDialog::GetSkinFile() {
  return dui::CDuiString(L"layout\\remotelog.xml", -1);
}

void NoticeDialog::Notify(dui::Notification& msg) {
  if (msg.sType == L"click") OnClick(msg);
}

void NoticeDialog::OnClick(dui::Notification& msg) {
  if (msg.pSender == nullptr) return;
  const dui::CDuiString name = msg.pSender->GetName();
  if (name == L"cancelbutton") {
    Close(kNoticeDeclined);
  } else if (name == L"agreebutton") {
    // Consent counts only once the whole notice could have been read.
    if (WholeViewSeen()) Close(kNoticeAgreed);
  } else if (name == L"closebutton") {
    Close(kNoticeDeclined);
  } else if (name == L"minbutton") {
    SendMessageW(dui::kMsgSysCommand, dui::kSysCommandMinimize, 0);
  }
}

void NoticeDialog::SelectPage(const std::string& page) {
  // Only a tab layout can select a page; a control of another kind under
  // that name counts as none.
  auto* tabs = dynamic_cast<dui::CTabLayoutUI*>(GetPaintManager().FindControl(L"majortablayout"));
  if (tabs == nullptr) return;
  const std::wstring name = CharsToWide(page.c_str());
  tabs->SelectItemByName(dui::CDuiString(name.c_str(), -1));
}

}  // namespace ambrel
