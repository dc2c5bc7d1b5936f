// What the host needs of its system: its own folder, the library loaded
// from there by its full path, its log file, its terminal, and what it
// observes of a collection (the log folder, the archive read back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The folder that holds this program; empty when it cannot be read.
std::filesystem::path ExecutableDir();

// The library's file name on this system (on Linux its SONAME).
const char* LibraryFileName();

// The version that a loaded library's file carries, and that file.
struct LibraryVersion {
  std::string version;         // "1.0.0"; empty when the file says none
  std::filesystem::path file;  // the file that the system loaded
  std::string error;           // why there is no version
};

// A library loaded by its full path (never through a search path); the
// destructor releases it, while its code stays for the process's life: the
// library keeps objects that live until the process ends.
class LoadedLibrary {
 public:
  virtual ~LoadedLibrary() = default;
  // The address of the export `name`; null when there is none.
  virtual void* Find(const char* name) const = 0;
  // Read from the file that was loaded: on Linux the name of the file
  // behind the SONAME (libAmbrel.so.1 -> libAmbrel.so.1.0.0), on Windows
  // the file version of its VERSIONINFO resource (1.0.0.0).
  virtual LibraryVersion Version() const = 0;
};

// Null, with *error saying why, when the library cannot be loaded.
std::unique_ptr<LoadedLibrary> LoadLibraryAt(const std::filesystem::path& path, std::string* error);

// A file that the host appends its log to. It is opened only when it is a
// regular file (or can be made as one), never through a link and never a
// FIFO or device: a root host must not write where a planted link points.
class AppendOnlyFile {
 public:
  virtual ~AppendOnlyFile() = default;
  // Appends the bytes; false when they could not all be written.
  virtual bool Append(const std::string& bytes) = 0;
};
// A file made here is readable by its owner alone (POSIX: mode 0600; one
// of the account's that others could read loses their rights).
std::unique_ptr<AppendOnlyFile> OpenForAppend(const std::filesystem::path& path);
#if !defined(_WIN32)
// The same for the entry `name` of the open folder `folder`.
std::unique_ptr<AppendOnlyFile> OpenForAppendAt(int folder, const std::string& name);
#endif

// The host's log in the user's own folder for it, where the host folder
// has no log folder that it can write to (before the first collection
// there, or in a folder only administrators can write); the folders made
// when missing. POSIX: $XDG_STATE_HOME/ambrel, else ~/.local/state/ambrel
// (mode 0700); as root only root's own, <root's home in the password
// database>/.local/state/ambrel whatever the environment says, each folder
// on the way opened without following a link. Windows:
// %LOCALAPPDATA%\Ambrel, else %TEMP%\Ambrel.
struct OwnLog {
  std::filesystem::path path;  // the file; empty when there is none
  std::unique_ptr<AppendOnlyFile> file;
};
OwnLog OpenOwnLog(const std::filesystem::path& name);

// Settings of the process that the host makes before anything else: a
// standard stream that is closed is opened on the null device (so that no
// file the host opens takes its place and gets the report), and a closed
// terminal or pipe, or a file grown to the size limit, makes a write fail
// instead of ending a collection (SIGPIPE and SIGXFSZ on POSIX). On
// Windows, a console made for the host alone (started from Explorer) waits
// for Enter once the host has ended, unless PCDIAGHOST_NO_WAIT is set.
void PrepareProcess();

// The user's locale name in the Windows form ("zh-CN"), as the library
// reads it; empty when unset.
std::wstring UserLocaleName();

// The modes of the host's terminal, noted when made and put back when
// destroyed, whatever the collection script did to them meanwhile.
class TerminalModes {
 public:
  virtual ~TerminalModes() = default;
};
std::unique_ptr<TerminalModes> KeepTerminalModes();

// Whether standard error is a terminal (a console on Windows), and how many
// columns it has; 0 when that cannot be told.
bool StandardErrorIsTerminal();
int TerminalColumns();
// Write UTF-8 text to standard output and standard error: on a Windows
// console as UTF-16 (WriteConsoleW), whatever its code page; elsewhere (a
// terminal, a file, a pipe) the UTF-8 bytes as they are. A failed write is
// ignored.
void WriteToStandardOutput(std::string_view text);
void WriteToStandardError(std::string_view text);

// One directory or regular file found below a folder.
struct TreeEntry {
  bool directory = false;
  std::uint64_t size = 0;  // of a file
  std::filesystem::file_time_type written{};
  // Its path below the folder as the archive names members ("a\\b.txt");
  // empty when the archive cannot hold it (on POSIX, a backslash in a name
  // on the way; on Windows, a character that the ANSI code page lacks).
  std::string member;
};
// Visits every directory and regular file below the directory `dir`,
// never through a link (links, FIFOs and devices are not visited), past
// what cannot be read and below the system's longest path, holding no more
// than two descriptors at once. False when some of the tree could not be
// visited.
bool WalkTree(const std::filesystem::path& dir, const std::function<void(const TreeEntry&)>& visit);

// The last `max_bytes` bytes of the regular file `path`, opened never
// through a link and never blocking; nothing when it is anything else or
// cannot be read. *size gets the file's whole size.
std::optional<std::string> ReadFileTail(const std::filesystem::path& path, std::size_t max_bytes,
                                        std::uint64_t* size);

// A regular file open for reading, never through a link; the destructor
// closes it.
class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;
  // Which file it is, as the library's events name a file: the file system
  // (st_dev; the volume's serial number) and the file in it (st_ino; the
  // file index).
  virtual std::uint64_t Volume() const = 0;
  virtual std::uint64_t Index() const = 0;
  virtual std::uint64_t Size() const = 0;
  // Reads `n` bytes at `offset`; false unless all of them came.
  virtual bool ReadAt(std::uint64_t offset, char* buffer, std::size_t n) = 0;
};
// Null when `path` is no regular file or cannot be opened.
std::unique_ptr<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path);

// Whether the collection script's start may ask for elevation on the
// terminal (pkexec's prompt, when the host is not root); on Windows the
// prompt is a window of its own.
bool ElevationMayPromptOnTerminal();

}  // namespace host
