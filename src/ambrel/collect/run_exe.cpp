// The elevated script runner: starts the file with administrator rights and
// a hidden window, and waits, without a time limit, for it to end. Only the
// start decides the result; the exit code is never looked at.

#include "collect/run_exe.h"

#include <memory>

#include "imported/suite.h"
#include "log.h"
#include "platform/env.h"

namespace ambrel {

bool StartRunExe(const std::string& file, const std::string& parameters) {
  return StartRunExe(CharsToWide(file.c_str()), CharsToWide(parameters.c_str()));
}

bool StartRunExe(const std::wstring& wide_file, const std::wstring& wide_parameters) {
  AMBREL_LOG_ERROR(log::kAmbrelSource, "StartRunExe", "opt = ", wide_parameters);

  std::unique_ptr<platform::Process> process;
  if (!platform::CurrentEnv().StartElevated(wide_file, wide_parameters, &process).ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StartRunExe", "open exe failed");
    return false;
  }
  // Without a process to wait for, the wait fails like one on a null handle.
  if (process == nullptr || !process->Wait()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "StartRunExe", "process timeout: ", wide_file);
    if (process != nullptr) process->Terminate(0);
  }
  return true;
}

}  // namespace ambrel
