#include "dui/dui_string.h"

namespace dui {

CDuiString::CDuiString(const wchar_t* text, int length) {
  if (text == nullptr) return;
  if (length < 0) {
    text_ = text;
  } else {
    // Never past the text's end, even when `length` is larger.
    std::size_t size = 0;
    while (size < static_cast<std::size_t>(length) && text[size] != L'\0') ++size;
    text_.assign(text, size);
  }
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
