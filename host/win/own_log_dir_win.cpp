/*
 * Opens the host's own log in an Ambrel folder under LOCALAPPDATA or, when any step there fails,
 * under TEMP; if both fail, the caller gets an empty OwnLog.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include <windows.h>

#include "host_system.h"

namespace host {
namespace {

// The environment variable `name`; empty when it is unset.
std::wstring Variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, value, sizeof value / sizeof value[0]);
  // For a value that does not fit, the call returns the size needed, so a length of 32768 or more
  // counts as unset.
  if (length == 0 || length >= sizeof value / sizeof value[0]) return {};
  return std::wstring(value, length);
}

}  // namespace

OwnLog OpenOwnLog(const std::filesystem::path& name) {
  for (const wchar_t* variable : {L"LOCALAPPDATA", L"TEMP"}) {
    const std::wstring base = Variable(variable);
    if (base.empty()) continue;
    const std::filesystem::path dir = std::filesystem::path(base) / L"Ambrel";
    std::error_code error;
    // The error is not read here, since the is_directory check below decides.
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir, error)) continue;
    OwnLog log{dir / name, OpenForAppend(dir / name)};
    if (log.file != nullptr) return log;
  }
  return {};
}

}  // namespace host
