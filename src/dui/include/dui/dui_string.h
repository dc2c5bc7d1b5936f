// The layer's wide text: what controls, paths and notifications carry.
#pragma once

#include <string>

namespace dui {

class CDuiString {
 public:
  CDuiString() = default;
  // The first `length` units of `text` (fewer when it ends before, and one
  // fewer where the cut would split a UTF-16 pair), or all of it when
  // `length` is -1.
  // A null text gives an empty string.
  CDuiString(const wchar_t* text, int length = -1);  // NOLINT: implicit by design
  explicit CDuiString(std::wstring text) : text_(std::move(text)) {}

  const wchar_t* GetData() const { return text_.c_str(); }
  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  const std::wstring& str() const { return text_; }
  operator const wchar_t*() const { return text_.c_str(); }  // NOLINT: implicit by design

  CDuiString operator+(const wchar_t* text) const;
  CDuiString operator+(const CDuiString& other) const;
  CDuiString& operator+=(const wchar_t* text);
  bool operator==(const wchar_t* text) const;
  bool operator==(const CDuiString& other) const { return text_ == other.text_; }

 private:
  std::wstring text_;
};

// Why a resource file (a layout, a language file) could not be used: the
// file and the reason, for the layer's user to report. Empty when nothing
// failed.
struct LoadError {
  CDuiString file;
  std::wstring reason;

  bool IsSet() const { return !file.IsEmpty(); }
};

}  // namespace dui
