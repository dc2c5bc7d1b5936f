// The Windows implementation of the platform layer: the library's paths are
// the system's own, narrow in the ANSI code page and wide in UTF-16.
// Windows follows junctions and symbolic links wherever a path crosses
// them, so every operation on a path first checks that no directory on the
// way below the host folder is a reparse point, and opens what it works on
// with FILE_FLAG_OPEN_REPARSE_POINT to look at the entry itself. The walk
// (win_directory.cpp) opens every entry relative to its directory instead.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/env.h"
#include "win/unique_handle.h"

namespace platform::win {

// Text in the ANSI code page to UTF-16.
std::wstring FromAnsi(const std::string& text);

// True when no directory that `path` passes through below the host folder
// (after its root, for a path outside it), up to the last component's
// parent, is a reparse point or missing; with `last_too`, the last
// component must be an existing directory that is no reparse point either.
bool NoLinkOnTheWay(const std::wstring& path, bool last_too = false);

FileTime ToFileTime(const FILETIME& time);
// The failure of `operation` on `path` that the system error `error`
// (GetLastError) tells.
Status WindowsStatus(DWORD error, std::string operation, std::string path);
// The stamp of an open file, its change time included; false when it
// cannot be read.
bool StampOf(HANDLE file, FileStamp* stamp, DWORD* attributes);

// The shell's start of a file, as StartElevated calls it (ShellExecuteExW).
using ShellExecuteFunction = BOOL (*)(SHELLEXECUTEINFOW* info);
// Makes StartElevated call `function` instead of the shell; null restores
// the shell. Returns the one in use before.
ShellExecuteFunction SetShellExecuteForTesting(ShellExecuteFunction function);

// The file open for reading as `file`, which it then owns; null for a
// directory.
std::unique_ptr<ReadableFile> ReadableFileOf(UniqueHandle file);
// A new file open for writing as `file`, which it then owns, named `path`
// in the reasons of its failures; null when no stream can be made of it.
std::unique_ptr<WritableFile> WritableFileOf(UniqueHandle file, const std::string& path);
// The attributes by which the walk takes an entry with `attributes` and the
// reparse tag `reparse_tag`: a name surrogate (a link, a junction, a
// mounted folder) or an unknown tag keeps FILE_ATTRIBUTE_REPARSE_POINT, and
// the entry is a link; any other tag marks a file or folder with data of
// its own, which loses the bit.
DWORD KindOfTag(DWORD attributes, DWORD reparse_tag);
// The attributes of an open entry and its reparse tag (0 for none).
bool TagOf(HANDLE handle, DWORD* attributes, DWORD* tag);
// The length of the root of `path`: "C:\", "\\server\share\", "\" or none.
std::size_t RootLength(const std::wstring& path);
// Where the folders below the host folder begin in `path`: after the host
// folder and its separator, at its end for the host folder itself, or after
// the root for a path outside it.
std::size_t BelowHostFolder(const std::wstring& path);

class WinEnv final : public Env {
 public:
  std::string ExecutablePath() override;
  std::wstring WideExecutablePath() override;
  bool ToLibraryPath(const std::string& system_path, std::string* library_path) override;
  std::string StripFileSpec(const std::string& path) override;
  bool CanonicalizePath(const std::string& path, std::string* out) override;
  std::size_t MaxPath() const override;
  std::string NarrowName(const std::wstring& name) override;
  Status OpenDirectory(const std::wstring& path, std::unique_ptr<Directory>* directory) override;
  Status LockCollection(const Directory& host_dir, const std::function<void()>& waiting,
                        std::unique_ptr<FileLock>* lock) override;
  Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                       std::unique_ptr<Process>* process) override;
  Status CheckOnlyAdministratorsChange(const std::wstring& file) override;
  std::string OtherAccountOwning(const std::wstring& path) override;
  void* ExecutableExport(const char* name) override;
  std::wstring UserLocaleName() override;
  bool ToLocalFileTime(FileTime utc, FileTime* local) override;
  bool ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) override;
};

}  // namespace platform::win
