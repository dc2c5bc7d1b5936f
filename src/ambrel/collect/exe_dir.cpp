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

}  // namespace ambrel
