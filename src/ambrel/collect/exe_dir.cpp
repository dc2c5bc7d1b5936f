#include "collect/exe_dir.h"

#include "imported/suite.h"
#include "platform/env.h"

namespace ambrel {

std::string GetExeDir() {
  platform::Env& env = platform::CurrentEnv();
  std::string executable;
  // A folder that the library's paths cannot name counts as unknown: every
  // path built on it would name another folder.
  if (!env.ToLibraryPath(env.ExecutablePath(), &executable) || executable.empty()) return {};
  return env.StripFileSpec(executable);
}

std::wstring GetWideExeDir() {
  const std::wstring executable = platform::CurrentEnv().WideExecutablePath();
  const std::size_t last = executable.find_last_of(L"\\/");
  if (last == std::wstring::npos) return {};
  // A root keeps its separator.
  const bool root = last == 0 || (last == 2 && executable[1] == L':');
  return executable.substr(0, root ? last + 1 : last);
}

HostFolder GetHostFolder() {
  platform::Env& env = platform::CurrentEnv();
  HostFolder folder;
  const std::wstring executable = env.WideExecutablePath();
  std::string library;
  if (executable.empty()) {
    folder.why = "the executable's path cannot be read";
  } else if (!env.ToLibraryPath(env.NarrowName(executable), &library)) {
    // On POSIX a backslash in a name, which the path form takes for a
    // separator: every path built on it would name another folder.
    folder.why = "the library's path form cannot name it";
  } else {
    folder.wide = GetWideExeDir();
    folder.narrow = env.NarrowName(folder.wide);
    // On Windows the ANSI code page's spelling may name another folder
    // (its best fit: an S for an S with a circumflex) or none ("??").
    folder.narrow_exact = CharsToWide(folder.narrow.c_str()) == folder.wide;
  }
  return folder;
}

}  // namespace ambrel
