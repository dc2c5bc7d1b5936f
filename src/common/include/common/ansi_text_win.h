// Windows only: narrow text in the ANSI code page to UTF-16, for the
// components that convert it (the suite, the platform layer).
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

}  // namespace ansi_text
