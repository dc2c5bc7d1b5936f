#pragma once

#include <string>

namespace ambrel {

// The directory of the executable file of the process (not the library's),
// without a trailing separator except at a root; empty when the
// executable's path cannot be read.
std::string GetExeDir();
// The same in wide text, from the executable's full wide path; empty when
// it cannot be read.
std::wstring GetWideExeDir();

}  // namespace ambrel
