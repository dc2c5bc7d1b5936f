// Arbitrary bytes as a language file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "dui/culture.h"

// Parses the input into a map made anew for each call and checks no result, so only a crash or a
// sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::wstring, dui::CDuiString> texts;
  dui::ParseLanguageFile(std::string_view(reinterpret_cast<const char*>(data), size), &texts);
  return 0;
}
