// The user's locale name on Windows: the value "LocaleName" of the current
// user's registry key "Control Panel\International". Only for Windows
// sources.
#pragma once

#include <windows.h>

#include <string>

#include "common/registry_key_win.h"

namespace user_locale {

inline std::wstring FromRegistry() {
  // 260 units, of which the query may fill 260 bytes: the text always ends
  // inside the buffer. The key is opened to read only: reading must neither
  // create keys in the user's registry nor ask for the right to write.
  wchar_t buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\International", 0, KEY_QUERY_VALUE,
                      &opened) != ERROR_SUCCESS) {
    return {};
  }
  const common::UniqueKey key(opened);
  if (::RegQueryValueExW(key.get(), L"LocaleName", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return {};
  }
  return buffer;
}

}  // namespace user_locale
