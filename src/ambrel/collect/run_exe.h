#pragma once

#include <string>

namespace ambrel {

// Starts `file` with administrator rights and a hidden window, passing
// `parameters` as its command line, and waits for it to end. False only when
// it could not be started.
bool StartRunExe(const std::string& file, const std::string& parameters);

}  // namespace ambrel
