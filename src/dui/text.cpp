/*
 * Converts UTF-8 to wide text and back, replacing bad input rather than reporting it.
 */
#include "text.h"

#include "common/wide_text.h"

namespace dui {

std::wstring Utf8ToWide(std::string_view text) {
  // The output character type is named here because the UTF-8 argument cannot imply it.
  return wide_text::FromUtf8<wchar_t>(text, wide_text::Invalid::kReplace);
}

std::string WideToUtf8(std::wstring_view text) {
  return wide_text::ToUtf8(text, wide_text::Invalid::kReplace);
}

}  // namespace dui
