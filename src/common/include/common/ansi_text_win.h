// Windows only: narrow text in the ANSI code page to UTF-16 and back, for
// the components that convert it (the suite, the platform layer).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace ansi_text {

inline std::wstring ToWide(const char* text, std::size_t size) {
  if (size == 0) return {};
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(size), wide.data(), length);
  return wide;
}

// UTF-16 to the ANSI code page; a character that it lacks becomes its
// default character ('?').
inline std::string FromWide(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(size), narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

}  // namespace ansi_text
