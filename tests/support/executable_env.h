// The one fake of the executable's path: the system's layer (or a test's)
// with the executable, and so the host folder, where the test puts it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "platform/env.h"

namespace ambrel::testing {

class ExecutableEnv : public platform::EnvWrapper {
 public:
  explicit ExecutableEnv(std::filesystem::path executable,
                         platform::Env& target = platform::DefaultEnv())
      : EnvWrapper(target), exe(std::move(executable)) {}

  std::string ExecutablePath() override { return exe.string(); }
  std::wstring WideExecutablePath() override { return exe.wstring(); }

  // The executable's full path; a test may move it.
  std::filesystem::path exe;
};

}  // namespace ambrel::testing
