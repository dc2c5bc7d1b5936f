#include "ambrel/collect/exe_dir.h"

#include "platform/env.h"

namespace ambrel {

std::string GetExeDir() {
  platform::Env& env = platform::CurrentEnv();
  const std::string executable = env.ExecutablePath();
  if (executable.empty()) return {};
  return env.StripFileSpec(executable);
}

}  // namespace ambrel
