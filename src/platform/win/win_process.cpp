// The elevated start on Windows: ShellExecuteExW with "runas" and a hidden
// window, and the process handle it hands back.

#include <windows.h>

#include <utility>

#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

class WinProcess final : public Process {
 public:
  explicit WinProcess(UniqueHandle handle) : handle_(std::move(handle)) {}
  bool Wait() override { return ::WaitForSingleObject(handle_.get(), INFINITE) == WAIT_OBJECT_0; }
  void Terminate(unsigned exit_code) override { ::TerminateProcess(handle_.get(), exit_code); }

 private:
  UniqueHandle handle_;
};

BOOL CallShell(SHELLEXECUTEINFOW* info) { return ::ShellExecuteExW(info); }

ShellExecuteFunction& ShellStart() {
  static ShellExecuteFunction function = &CallShell;
  return function;
}

}  // namespace

ShellExecuteFunction SetShellExecuteForTesting(ShellExecuteFunction function) {
  return std::exchange(ShellStart(), function != nullptr ? function : &CallShell);
}

Status WinEnv::StartElevated(const std::wstring& file, const std::wstring& parameters,
                             std::unique_ptr<Process>* process) {
  process->reset();
  // The record as the shell takes it: zeros, then only these fields. No
  // SEE_MASK_FLAG_NO_UI: the shell may tell the user why a start failed.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  const bool started = ShellStart()(&info) != 0;
  const DWORD error = ::GetLastError();
  // Owned from here on, whatever the result; a null handle is none.
  UniqueHandle handle(info.hProcess != nullptr ? info.hProcess : INVALID_HANDLE_VALUE);
  if (!started) return WindowsStatus(error, "starting", NarrowName(file));
  if (handle.valid()) *process = std::make_unique<WinProcess>(std::move(handle));
  return Status();
}

}  // namespace platform::win
