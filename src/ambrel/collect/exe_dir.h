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

// The host folder as a collection names it: from the executable's full wide
// path, and in the narrow form only where that names the same folder.
struct HostFolder {
  std::wstring wide;   // empty when the folder cannot be named; see `why`
  std::string narrow;  // the narrow form, exact or not (for log lines)
  bool narrow_exact = false;
  const char* why = nullptr;  // why it cannot be named
};
HostFolder GetHostFolder();
}  // namespace ambrel
