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

}  // namespace host
