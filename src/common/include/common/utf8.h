// Strict UTF-8: one sequence decoded or one scalar value encoded. Shared by
// the components that convert text; what becomes of a malformed sequence is
// each caller's choice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline bool IsSurrogate(char32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// Decodes the sequence at the start of `text` (`size` bytes); returns its
// length, or 0 when the bytes there are not a valid, complete, shortest
// sequence of a scalar value.
inline std::size_t DecodeOne(const unsigned char* text, std::size_t size, char32_t* out) {
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > size) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((text[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[k] & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) return 0;
  *out = value;
  return length;
}

// Whether all of `text` is valid UTF-8.
inline bool IsValid(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char32_t c = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = DecodeOne(bytes + at, text.size() - at, &c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Appends the encoding of `value`; anything that is not a scalar value is
// written as U+FFFD.
inline void Append(char32_t value, std::string* out) {
  if (value > 0x10FFFF || IsSurrogate(value)) value = 0xFFFD;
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

}  // namespace utf8
