// Windows only: the tests lay the display's windows out on a screen of
// their own choosing.
#pragma once

#include "dui/controls.h"

namespace dui {

// Lays the windows out, and centres them, as if every monitor's work area
// were `area` (in the screen's pixels); null gives back the monitors' own.
void SetWorkAreaForTesting(const Rect* area);

}  // namespace dui
