// What the layer asks of the system: the folder of the executable file, the
// bytes of its resource files, and the display that a window is shown on.
// Paths may use either separator. The build takes the implementation of
// the system it builds for from that system's folder (posix/, win/).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dui/display.h"
#include "dui/dui_string.h"

namespace dui {

// The folder that holds the process's executable file, with a trailing
// separator; empty when it cannot be found.
CDuiString ExecutableFolder();
// The resource `relative` ("layout\\remotelog.xml") below `folder`, in the
// system's own form: with its separators (a backslash in a POSIX folder's
// own name stays).
CDuiString ResourcePath(const CDuiString& folder, const CDuiString& relative);
// Reads the whole regular file `path`; false when it cannot be read or is
// larger than any resource file should be.
bool ReadResourceFile(const CDuiString& path, std::string* bytes);
// Reads a resource file of text (a layout, a language file), which must be
// UTF-8; false, with `error` naming the file and why (for bytes that are
// no UTF-8, their line and what is wrong), when it cannot be used.
bool ReadTextResource(const CDuiString& path, std::string* text, LoadError* error);
// Why `text` is not UTF-8, with the line (from 1) of the first byte that
// is wrong; empty when all of it is.
std::wstring Utf8Problem(std::string_view text);
// A new display of this system for a window (OpenDisplay() when no test set
// another); null where no window can be shown.
std::unique_ptr<Display> OpenSystemDisplay();

}  // namespace dui
