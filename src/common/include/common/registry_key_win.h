// The owner of an open registry key: closes it when it goes (RegCloseKey).
// Only for Windows sources.
#pragma once

#include <windows.h>

#include "common/scoped_generic.h"

namespace common {

struct KeyTraits {
  static HKEY InvalidValue() { return nullptr; }
  static bool IsValid(HKEY key) { return key != nullptr; }
  static bool Free(HKEY key) { return ::RegCloseKey(key) == ERROR_SUCCESS; }
};

using UniqueKey = ScopedGeneric<HKEY, KeyTraits>;

}  // namespace common
