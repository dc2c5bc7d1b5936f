// On POSIX the narrow ("ANSI") encoding is UTF-8, and wide text is UTF-32.
// Bytes that are not valid UTF-8 are carried as the code points
// U+DC80..U+DCFF and turned back into the same bytes, so that a path still
// names the same file after a round trip (Python's "surrogateescape").

#include "common/wide_text.h"
#include "kt_suite/suite.h"

using wide_text::Invalid;

std::wstring AnsiToWide(const std::string& text) {
  return wide_text::FromUtf8<wchar_t>(text, Invalid::kEscape);
}

std::wstring CharsToWide(const char* text) {
  if (text == nullptr) return {};
  return wide_text::FromUtf8<wchar_t>(text, Invalid::kEscape);
}

std::string WideToUtf8(const std::wstring& text) {
  return wide_text::ToUtf8<wchar_t>(text, Invalid::kEscape);
}
