// On POSIX the narrow ("ANSI") encoding is UTF-8 and wide text is UTF-32.
// Bytes that are not valid UTF-8 are carried as the code points
// U+DC80..U+DCFF and turned back into the same bytes, so that a path still
// names the same file after a round trip (Python's "surrogateescape").

#include <cstdint>
#include <cstring>

#include "ambrel/imported/suite.h"

namespace {

constexpr char32_t kEscapeBase = 0xDC00;
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one strict UTF-8 sequence at text[i]; returns its length, or 0
// when the bytes there are not a valid sequence.
std::size_t DecodeOne(const unsigned char* text, std::size_t size, char32_t* out) {
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > size) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!IsContinuation(text[k])) return 0;
    value = (value << 6) | (text[k] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *out = value;
  return length;
}

std::wstring Decode(const char* text, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::wstring result;
  result.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    char32_t value = 0;
    const std::size_t length = DecodeOne(bytes + i, size - i, &value);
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
    return;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacement;
  if (value < 0x80) {
    out->push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (value >> 6)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (value >> 12)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (value >> 18)));
    out->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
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
