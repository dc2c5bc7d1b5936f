#include "dui/dui_string.h"

#include "common/wide_text.h"

namespace dui {

CDuiString::CDuiString(const wchar_t* text, int length) {
  if (text == nullptr) return;
  if (length < 0) {
    text_ = text;
    return;
  }
  // Never past the text's end, even when `length` is larger.
  const auto limit = static_cast<std::size_t>(length);
  std::size_t size = 0;
  while (size < limit && text[size] != L'\0') ++size;
  // Nor between the two units of a UTF-16 pair: a first unit that the cut
  // leaves last stays out with the rest of its character.
  if (size == limit && size > 0 && wide_text::StartsPair(text[size - 1])) --size;
  text_.assign(text, size);
}

CDuiString CDuiString::operator+(const wchar_t* text) const {
  CDuiString result(*this);
  result += text;
  return result;
}

CDuiString CDuiString::operator+(const CDuiString& other) const {
  return CDuiString(text_ + other.text_);
}

CDuiString& CDuiString::operator+=(const wchar_t* text) {
  if (text != nullptr) text_ += text;
  return *this;
}

bool CDuiString::operator==(const wchar_t* text) const {
  return text != nullptr ? text_ == text : text_.empty();
}

}  // namespace dui
