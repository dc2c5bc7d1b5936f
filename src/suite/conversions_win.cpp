// The suite's conversions on Windows: narrow text is in the ANSI code page
// (MultiByteToWideChar with CP_ACP), and WideToUtf8 writes UTF-8
// (WideCharToMultiByte with CP_UTF8). Wide text is UTF-16.

#include <windows.h>

#include <cstring>

#include "common/ansi_text_win.h"
#include "kt_suite/suite.h"

std::wstring AnsiToWide(const std::string& text) {
  return ansi_text::ToWide(text.data(), text.size());
}

std::wstring CharsToWide(const char* text) {
  if (text == nullptr) return {};
  return ansi_text::ToWide(text, std::strlen(text));
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}
