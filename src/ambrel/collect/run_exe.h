#pragma once

#include <string>

namespace ambrel {

// Starts `file` with administrator rights and a hidden window, passing
// `parameters` as its command line, and waits for it to end. False only when
// it could not be started.
bool StartRunExe(const std::string& file, const std::string& parameters);
// The same for a file that the narrow form may not name (the host folder's
// own name, in full).
bool StartRunExe(const std::wstring& file, const std::wstring& parameters);

}  // namespace ambrel
