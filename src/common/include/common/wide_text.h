// Wide text a code point at a time, and to and from UTF-8. Its units are
// UTF-32 (char32_t, and wchar_t on Linux) or UTF-16 (char16_t, and wchar_t
// on Windows), where a code point beyond U+FFFF takes a pair of surrogates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/utf8.h"

namespace wide_text {

inline constexpr char32_t kReplacement = 0xFFFD;
// A byte 0x80..0xFF that is no UTF-8 is carried as U+DC80..U+DCFF.
inline constexpr char32_t kEscapeBase = 0xDC00;

// What a conversion makes of bytes that are no UTF-8 and of lone surrogates.
enum class Invalid {
  kReplace,  // both become U+FFFD
  // Such a byte becomes U+DC80..U+DCFF and back, so that bytes survive the
  // round trip (Python's "surrogateescape"); other lone surrogates become
  // U+FFFD.
  kEscape,
};

// True for the first unit of a UTF-16 pair (a high surrogate); UTF-32 has
// no pairs.
template <class Char>
constexpr bool StartsPair(Char unit) {
  return sizeof(Char) == 2 && unit >= 0xD800 && unit <= 0xDBFF;
}

// The code point that starts at `*index`, inside `text`; moves `*index`
// past it. In UTF-16 a high surrogate and the low one after it are one code
// point; any other unit, a lone surrogate too, is a code point of its own.
template <class Char>
char32_t NextCodePoint(std::basic_string_view<Char> text, std::size_t* index) {
  static_assert(sizeof(Char) == 2 || sizeof(Char) == 4, "UTF-16 or UTF-32 units");
  const auto unit = [&text](std::size_t i) {
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
  };
  const bool starts_pair = StartsPair(text[*index]);
  const char32_t first = unit((*index)++);
  if (starts_pair && *index < text.size()) {
    const char32_t second = unit(*index);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      ++*index;
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  return first;
}

// Appends `c`; in UTF-16 one beyond U+FFFF as a pair of surrogates, and one
// beyond U+10FFFF, which no pair holds, as U+FFFD.
template <class Char>
void AppendCodePoint(char32_t c, std::basic_string<Char>* out) {
  static_assert(sizeof(Char) == 2 || sizeof(Char) == 4, "UTF-16 or UTF-32 units");
  if constexpr (sizeof(Char) == 2) {
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<Char>(0xD800 + (c >> 10)));
      out->push_back(static_cast<Char>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out->push_back(static_cast<Char>(c));
}

template <class Char>
std::basic_string<Char> FromUtf8(std::string_view bytes, Invalid invalid) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::basic_string<Char> result;
  result.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    const std::size_t length = utf8::DecodeOne(data + i, bytes.size() - i, &c);
    if (length == 0) {
      c = invalid == Invalid::kEscape ? kEscapeBase + data[i] : kReplacement;
      ++i;
    } else {
      i += length;
    }
    AppendCodePoint(c, &result);
  }
  return result;
}

template <class Char>
std::string ToUtf8(std::basic_string_view<Char> text, Invalid invalid) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = NextCodePoint(text, &i);
    if (invalid == Invalid::kEscape && c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      result.push_back(static_cast<char>(c - kEscapeBase));
    } else {
      utf8::Append(c, &result);  // a lone surrogate becomes U+FFFD
    }
  }
  return result;
}

}  // namespace wide_text
