// What the host needs of its system: its own folder, the library loaded
// from there by its full path, its log file, its terminal, and what it
// observes of a collection (the bytes it read, the archive's last bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The folder that holds this program; empty when it cannot be read.
std::filesystem::path ExecutableDir();

// The library's file name on this system.
const char* LibraryFileName();

// A library loaded by its full path (never through a search path); the
// destructor releases it, while its code stays for the process's life: the
// library keeps objects that live until the process ends.
class LoadedLibrary {
 public:
  virtual ~LoadedLibrary() = default;
  // The address of the export `name`; null when there is none.
  virtual void* Find(const char* name) const = 0;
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
std::unique_ptr<AppendOnlyFile> OpenForAppend(const std::filesystem::path& path);

// Settings of the process that the host makes before anything else: a
// closed terminal or pipe must not end a collection (SIGPIPE on POSIX).
void PrepareProcess();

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
// Writes UTF-8 text to standard error as it is; a failed write is ignored.
void WriteToStandardError(std::string_view text);

// The bytes that the host's own reads have brought in so far, by every means
// of reading files: on Linux those of its main thread (rchar of
// /proc/self/task/<pid>/io; the process's /proc/self/io takes in the
// collection script's reads too once it has ended), on Windows those of
// the process (GetProcessIoCounters, which leaves child processes out).
// Nothing when the system does not say.
std::optional<std::uint64_t> BytesReadByHost();

// The last `max_bytes` bytes of the regular file `path`, opened never
// through a link and never blocking; nothing when it is anything else or
// cannot be read. *size gets the file's whole size.
std::optional<std::string> ReadFileTail(const std::filesystem::path& path, std::size_t max_bytes,
                                        std::uint64_t* size);

}  // namespace host
