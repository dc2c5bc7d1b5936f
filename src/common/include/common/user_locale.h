// The user's locale name in the Windows form ("zh-CN"), for the platform
// layer and for a host that needs nothing else of it. On POSIX it comes from
// the locale setting of the environment; on Windows from the current user's
// registry (user_locale_win.h, included only by Windows sources).
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/wide_text.h"

namespace user_locale {

// The display language for the user's locale name: Chinese (China) for
// exactly "zh-CN" (letter case counts: "zh-cn" is not it), English for any
// other. The dialog and the host's texts follow the same rule.
inline const wchar_t* DisplayLanguage(std::wstring_view locale_name) {
  return locale_name == L"zh-CN" ? L"zh-CN" : L"en-US";
}

// The Windows locale name for a POSIX locale setting such as
// "zh_CN.UTF-8@euro": the part before the codeset and the modifier, with
// '-' for '_'. Empty for "C" and "POSIX", with or without a codeset.
inline std::wstring FromSetting(std::string_view setting) {
  std::string locale(setting.substr(0, setting.find_first_of(".@")));
  if (locale == "C" || locale == "POSIX") return {};
  for (char& c : locale) {
    if (c == '_') c = '-';
  }
  return wide_text::FromUtf8<wchar_t>(locale, wide_text::Invalid::kEscape);
}

// The first of the settings that is set and not empty counts, as it does
// for the language of the C library's messages.
inline std::wstring FromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return FromSetting(value);
  }
  return {};
}

}  // namespace user_locale
