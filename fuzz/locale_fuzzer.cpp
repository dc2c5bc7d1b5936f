// Arbitrary bytes as a POSIX locale setting (an LC_ALL, LC_MESSAGES or LANG
// value), mapped to the Windows locale name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "posix/posix_env.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string setting(reinterpret_cast<const char*>(data), size);
  const std::wstring name = platform::posix::LocaleNameFromSetting(setting);
  Check(name.find_first_of(L"_.@") == std::wstring::npos);

  std::string language = setting.substr(0, setting.find_first_of(".@"));
  if (language == "C" || language == "POSIX") {
    Check(name.empty());
    return 0;
  }
  // Otherwise the language and territory with '-' for '_', as wide text
  // that names the same bytes, however they are encoded.
  for (char& c : language) {
    if (c == '_') c = '-';
  }
  Check(name.size() <= language.size());
  Check(platform::posix::NarrowName(name) == language);
  return 0;
}
