// The user's locale on POSIX: the locale setting of the environment in the
// Windows form (common/user_locale.h).

#include <string>

#include "common/user_locale.h"
#include "posix/posix_env.h"

namespace platform::posix {

std::wstring LocaleNameFromSetting(const std::string& setting) {
  return user_locale::FromSetting(setting);
}

std::wstring PosixEnv::UserLocaleName() { return user_locale::FromEnvironment(); }

}  // namespace platform::posix
