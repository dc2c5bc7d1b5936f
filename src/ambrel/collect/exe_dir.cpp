#include "collect/exe_dir.h"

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

}  // namespace ambrel
