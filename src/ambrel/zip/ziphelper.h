// Gathers files into an ordered set of source paths and member names, and
// writes the set into one zip archive.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {
class ReadableFile;
}  // namespace platform

namespace ambrel {

class ZipHelper {
 public:
  // Source path -> member name, in byte order of the paths.
  using FileSet = std::map<std::string, std::string>;

  // Adds every file below `directory`, depth first. Member names are the
  // full paths less as many leading characters as `base` has; a null base
  // stands for the directory itself. A link to a directory is not followed:
  // nothing below it is added.
  ZipHelper& AddDir(const char* directory, const char* base);
  // Adds one file, or gives a file already in the set a new member name.
  ZipHelper& AddFile(const char* source, const char* member);

  // Writes the set into a new archive at `archive`, replacing any file
  // there. True when the set was not empty and the archive was written and
  // closed without a failed write; an earlier archive is replaced only
  // then. *whole (when given) is true when, moreover, every file of the set
  // went in complete: none could not be opened, none had a read error.
  bool ToZip(const char* archive, bool* whole = nullptr);

  const FileSet& files() const { return files_; }

 private:
  // What the writing of the members came to.
  struct Outcome {
    bool written = true;        // no write into a member and no member close failed
    bool whole = true;          // every file went in complete
    std::uint64_t members = 0;  // members written and closed
  };

  // Writes every file of the set into the open archive (a minizip zipFile),
  // copying through `buffer`.
  Outcome WriteFiles(void* archive, char* buffer) const;
  // Copies `stream` into the open member in blocks of `size` bytes while
  // `status` stays 0; `count` holds the size of the last block read.
  void Write(int& status, int& count, char* buffer, int& size, platform::ReadableFile* stream,
             void* archive, const char* source, Outcome& outcome) const;

  FileSet files_;
};

// The last-write time of a file as MS-DOS date (high word) and time (low
// word), in local time. 1 when *dos_date_time was written, 0 when not.
std::uint32_t FileTime(const char* path, std::uint32_t* dos_date_time);

}  // namespace ambrel
