// What the host needs of its system: its own folder, and the library
// loaded from there by its full path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace host
