// The user's locale on POSIX: the locale setting of the environment in the
// Windows form.

#include <cstdlib>
#include <string>

#include "posix/posix_env.h"

namespace platform::posix {

std::wstring LocaleNameFromSetting(const std::string& setting) {
  std::string locale = setting.substr(0, setting.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return {};
  for (char& c : locale) {
    if (c == '_') c = '-';
  }
  return WideName(locale);
}

// The first of the settings that is set and not empty counts, as it does
// for the language of the C library's messages.
std::wstring PosixEnv::UserLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return LocaleNameFromSetting(value);
  }
  return {};
}

}  // namespace platform::posix
