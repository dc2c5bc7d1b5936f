// What the system the tests run on offers, for the rows of a table that
// only POSIX systems can set up: FIFOs and symbolic links (which Wine
// cannot create itself), and names that hold a backslash.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

namespace ambrel::testing {

#if defined(_WIN32)
inline constexpr bool kPosix = false;
#else
inline constexpr bool kPosix = true;
#endif

// Makes a FIFO at `path`; false where there are none (Windows).
inline bool MakeFifo([[maybe_unused]] const std::filesystem::path& path) {
#if defined(_WIN32)
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

#if defined(_WIN32)
// The POSIX name that Wine maps the path `path` to; empty when there is
// none (not under Wine).
inline std::string WinePosixName(const std::filesystem::path& path) {
  using PosixName = char*(CDECL*)(const wchar_t*);
  const auto posix_name = reinterpret_cast<PosixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (posix_name == nullptr) return {};
  char* const name = posix_name(path.c_str());
  if (name == nullptr) return {};
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Starts the command line `command` and leaves it running: Wine starts a
// POSIX program (its path on the Z: drive) as what it is, but can neither
// wait for it nor hand back its exit status. False when it does not start.
inline bool StartCommand(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// Runs the POSIX program `program` (Wine starts the system's own programs)
// on the POSIX names of `paths`, and waits until `done` holds (Wine cannot
// wait for such a process), for a few seconds at most.
template <class Done>
void RunPosixProgram(const std::wstring& program,
                     std::initializer_list<std::filesystem::path> paths, Done done) {
  std::wstring command = program;
  for (const std::filesystem::path& path : paths) {
    const std::string name = WinePosixName(path);
    if (name.empty()) return;
    command += L" \"" + std::filesystem::path(name).wstring() + L"\"";
  }
  if (!StartCommand(std::move(command))) return;
  for (int i = 0; i < 500 && !done(); ++i) ::Sleep(10);
}
#endif

// Makes a link to the directory `target` at `link`; false where the system
// cannot.
inline bool MakeDirectoryLink(const std::filesystem::path& target,
                              const std::filesystem::path& link) {
#if defined(_WIN32)
  // Wine makes none itself; a POSIX symbolic link, made by the system's
  // `ln`, is a reparse point to it.
  // (Wine 8 reports success and makes nothing.)
  if (::CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0 ||
      !std::filesystem::is_directory(link)) {
    RunPosixProgram(L"Z:\\bin\\ln -s", {target, link},
                    [&] { return std::filesystem::is_directory(link); });
  }
  return std::filesystem::is_directory(link);
#else
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return !error;
#endif
}

// Removes the link `link` itself (Wine's own removal refuses a link that
// it made: the system's `rm` removes it there).
inline void RemoveDirectoryLink(const std::filesystem::path& link) {
  std::error_code error;
  if (std::filesystem::remove(link, error) || !std::filesystem::exists(link)) return;
#if defined(_WIN32)
  RunPosixProgram(L"Z:\\bin\\rm", {link},
                  [&] { return !std::filesystem::exists(std::filesystem::symlink_status(link)); });
#endif
}

// The line end that a script's echo writes: cmd.exe ends lines with CR LF.
inline constexpr const char* kScriptLineEnd = kPosix ? "\n" : "\r\n";

}  // namespace ambrel::testing
