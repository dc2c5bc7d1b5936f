// PLACEHOLDER: replaced by the consent dialog.
#include "ambrel/ui/notice_ui.h"
namespace ambrel {
void InitUiResources() {}
std::wstring ReadLocaleName() { return {}; }
int ShowNoticeDialog(std::string) { return 0; }
}  // namespace ambrel
