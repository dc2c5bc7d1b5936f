// Gathers files into an ordered set of source paths and member names, and
// writes the set into one zip archive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace ambrel {

// The deflate stream that the members of one archive share, and the
// archive's file functions.
class Deflater;
class ArchiveIo;

class ZipHelper {
 public:
  // Source path -> member name, in byte order of the paths.
  using FileSet = std::map<std::string, std::string>;
  // Source path -> the file as it was read, for every file that went into
  // an archive whole.
  using ArchivedFiles = std::map<std::string, platform::FileStamp>;

  // Adds every file below `directory`, depth first. Member names are the
  // full paths less as many leading characters as `base` has; a null base
  // stands for the directory itself. A link to a directory is not followed:
  // nothing below it is added. A directory below `directory` that cannot
  // be listed whole makes the set incomplete.
  ZipHelper& AddDir(const char* directory, const char* base);
  // Adds one file, or gives a file already in the set a new member name.
  ZipHelper& AddFile(const char* source, const char* member);

  // Writes the set into a new archive at `archive`, replacing any file
  // there. True when at least one file went in and the archive was written
  // and closed without a failed write; an earlier archive is replaced only
  // then. *whole (when given) is true when, moreover, the set is complete
  // and every file of it went in complete: none could not be opened, none
  // had a read error or ended before its size. *archived (when given) holds
  // the files that went in whole.
  bool ToZip(const char* archive, bool* whole = nullptr, ArchivedFiles* archived = nullptr);

  const FileSet& files() const { return files_; }

 private:
  // What the writing of the members came to.
  struct Outcome {
    bool written = true;        // no write into a member and no member close failed
    bool whole = true;          // every file went in complete
    std::uint64_t members = 0;  // members written and closed
    std::vector<bool> text;     // for each of them, whether deflate found text
    ArchivedFiles archived;     // the files that went in whole
  };
  // What the copy of one file came to.
  struct Copy {
    bool read_failed = false;
    bool write_failed = false;
    std::uint64_t bytes = 0;  // read and written
    std::uint32_t crc = 0;    // CRC-32 of the bytes read
  };

  // `nested` is true below the first directory.
  ZipHelper& AddDir(const char* directory, const char* base, bool nested);
  // Writes every file of the set into the open archive (a minizip zipFile)
  // whose file is `file`, copying through `buffer`.
  Outcome WriteFiles(void* archive, ArchiveIo& file, char* buffer) const;
  // Copies `stream` into the open member in blocks of `size` bytes while
  // `status` stays 0, deflated by `deflater`; `count` holds the size of the
  // last block read.
  void Write(int& status, int& count, char* buffer, int& size, platform::ReadableFile* stream,
             void* archive, const char* source, Deflater& deflater, Copy& copy) const;

  FileSet files_;
  bool complete_ = true;  // every directory below a listed one was listed whole
};

// The last-write time of a file as MS-DOS date (high word) and time (low
// word), in local time. 1 when *dos_date_time was written, 0 when not.
std::uint32_t FileTime(const char* path, std::uint32_t* dos_date_time);

}  // namespace ambrel
