// What the layer asks of the system: the folder of the executable file and
// the bytes of its resource files. Paths may use either separator.
#pragma once

#include <string>

#include "dui/dui_string.h"

namespace dui {

// The folder that holds the process's executable file, with a trailing
// separator; empty when it cannot be found.
CDuiString ExecutableFolder();
// Reads the whole regular file `path`; false when it cannot be read or is
// larger than any resource file should be.
bool ReadResourceFile(const CDuiString& path, std::string* bytes);

}  // namespace dui
