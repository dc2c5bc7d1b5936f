// The consent dialog and the set-up of the UI library that it needs.
#pragma once

#include <string>

namespace ambrel {

// Points the UI library at its resource and language folders and picks the
// display language from the user's locale.
void InitUiResources();
// The user's locale name ("zh-CN"); empty when it cannot be read.
std::wstring ReadLocaleName();
// Shows the modal notice dialog on the page `page`; 1 when the user agreed,
// 0 otherwise.
int ShowNoticeDialog(std::string page);

}  // namespace ambrel
