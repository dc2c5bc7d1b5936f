// On POSIX the narrow ("ANSI") encoding is UTF-8 and wide text is UTF-32.
// Bytes that are not valid UTF-8 are carried as the code points
// U+DC80..U+DCFF and turned back into the same bytes, so that a path still
// names the same file after a round trip (Python's "surrogateescape").

#include <cstdint>
#include <cstring>

#include "ambrel/imported/suite.h"
#include "common/utf8.h"

namespace {

constexpr char32_t kEscapeBase = 0xDC00;

std::wstring Decode(const char* text, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::wstring result;
  result.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    char32_t value = 0;
    const std::size_t length = utf8::DecodeOne(bytes + i, size - i, &value);
    if (length == 0) {
      result.push_back(static_cast<wchar_t>(kEscapeBase + bytes[i]));
      ++i;
    } else {
      result.push_back(static_cast<wchar_t>(value));
      i += length;
    }
  }
  return result;
}

void Encode(char32_t value, std::string* out) {
  if (value >= kEscapeBase + 0x80 && value <= kEscapeBase + 0xFF) {
    out->push_back(static_cast<char>(value - kEscapeBase));
  } else {
    utf8::Append(value, out);
  }
}

}  // namespace

std::wstring AnsiToWide(const std::string& text) { return Decode(text.data(), text.size()); }

std::wstring CharsToWide(const char* text) {
  if (text == nullptr) return {};
  return Decode(text, std::strlen(text));
}

std::string WideToUtf8(const std::wstring& text) {
  std::string result;
  result.reserve(text.size());
  for (wchar_t unit : text) Encode(static_cast<char32_t>(unit), &result);
  return result;
}
