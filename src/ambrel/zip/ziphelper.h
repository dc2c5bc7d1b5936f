// Gathers files into an ordered set of source paths and member names, and
// writes the set into one zip archive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace ambrel {

// The deflate stream that the members of one archive share, and the
// archive's file functions.
class Deflater;
class ArchiveIo;
namespace events {
class Progress;
}

class ZipHelper {
 public:
  // What the set holds for one source path: the member name and, for a
  // file that AddDir listed, where the walk found it.
  struct Member {
    std::string name;
    // The folder of the walk that holds the file (an index into folders_),
    // or kByPath for a file that is opened by its path.
    std::int32_t folder = kByPath;
    // The listing showed a regular file.
    bool regular = true;
    // The member name as the system spells the folders and the file, when
    // the narrow form loses characters of one of them (on Windows, what the
    // ANSI code page lacks); empty otherwise.
    std::wstring exact_name;
    // The size that the listing gave; 0 for a file added by its path.
    std::uint64_t size = 0;
  };
  static constexpr std::int32_t kByPath = -1;
  // Source path -> member, in byte order of the paths. A file that AddDir
  // listed is keyed by its path as the system spells it, in UTF-8 (POSIX:
  // the name's own bytes), so that two names with one narrow form are two
  // members: ASCII paths sort as they always did, any other path in the
  // order of its code points (UTF-8's byte order).
  using FileSet = std::map<std::string, Member>;
  // The files that went into an archive whole, each as it was read.
  using ArchivedFiles = platform::FileStamps;

  // Adds every file below `directory`, depth first. Member names are the
  // full paths less as many leading characters as `base` has; a null base
  // stands for the directory itself. The directory is opened once, and kept
  // open for the writer: every folder below it is listed, and every file
  // later read, relative to its open parent. A link to a directory is not
  // followed, and a folder on another mount not entered: nothing below
  // either is added. A directory below `directory` that cannot be listed
  // whole makes the set incomplete.
  ZipHelper& AddDir(const char* directory, const char* base);
  // The same for the directory open as `directory`, which `path` names in
  // full; member names drop as many leading characters as `base` has.
  ZipHelper& AddDir(std::shared_ptr<platform::Directory> directory, const std::wstring& path,
                    const std::wstring& base);
  // Adds one file, or gives a file already in the set a new member name.
  ZipHelper& AddFile(const char* source, const char* member);

  // Writes the set into a new archive at `archive`, replacing any file
  // there: the by-path entry point, which opens the archive's folder and
  // then commits as a collection does (collect/commit.h), where it is
  // defined. True when at least one file went in and the archive was
  // written and closed without a failed write; an earlier archive is
  // replaced only then. *whole (when given) is true when, moreover, the set
  // is complete and every file of it went in complete: none could not be
  // opened, none had a read error or ended before its size. *archived (when
  // given) holds the files that went in whole.
  bool ToZip(const char* archive, bool* whole = nullptr, ArchivedFiles* archived = nullptr);

  // What Write put into an archive.
  struct Written {
    std::uint64_t members = 0;  // members written and closed
    bool whole = false;         // the set complete, and every file of it in whole
    ArchivedFiles archived;     // the files that went in whole
  };
  // Writes the set as a zip archive into `file`, new and open for writing,
  // which log lines name `target`. It knows no folder and no commit: where
  // the file lies, and what takes whose place, is the caller's. True when
  // at least one file went in and the archive was written and closed
  // without a failed write.
  bool Write(platform::WritableFile& file, const std::string& target, Written* written);

  // Logs that the archive `target` cannot be created, and why when
  // `failure` tells.
  static void LogNotOpened(const std::string& target, const platform::Status& failure);
  // Logs that the archive `target` was written but could not take its
  // place, and why when `failure` tells.
  static void LogNotCommitted(const std::string& target, const platform::Status& failure);

  // The kept names under which the last ToZip left the archives it found in
  // place; empty when it kept none.
  const std::vector<std::wstring>& kept() const { return kept_; }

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
    std::uint64_t bytes = 0;               // read and written
    std::uint32_t crc = 0;                 // CRC-32 of the bytes read
    events::Progress* progress = nullptr;  // told of every read
  };

  // A folder of a walk: its parent (kByPath for the directory that AddDir
  // was given, which `root` then holds open), its name there, and which
  // directory it was when it was listed.
  struct Folder {
    std::int32_t parent = kByPath;
    std::wstring name;
    platform::FileId id;
    std::shared_ptr<platform::Directory> root;
  };
  class FolderCursor;

  // Where a listing's entries go: the folder, its path with its separator
  // as the system spells it, and the length of the base that member names
  // drop.
  struct Place {
    std::int32_t folder = kByPath;
    std::wstring wide_dir;
    std::size_t wide_root = 0;
  };
  // Adds the entries of the open directory `listing` at `place`.
  void AddListing(platform::Directory& listing, const Place& place);
  // Logs a file that stays out of the archive, and why; after the first
  // few, only counts it.
  // `path` is a set's key: UTF-8 for a listed file (`listed`), the narrow
  // form for one added by its path.
  void StayedOut(const char* function, const std::string& path, bool listed,
                 const char* reason) const;
  // Logs why the archive could not be written, when the platform told.
  static void LogReason(const platform::Status& failure);
  // Writes every file of the set into the open archive (a minizip zipFile)
  // whose file is `file`, copying through `buffer`.
  Outcome WriteFiles(void* archive, ArchiveIo& file, char* buffer) const;
  // Copies `stream` into the open member in blocks of `size` bytes while
  // `status` stays 0, deflated by `deflater`; `count` holds the size of the
  // last block read. `source` names the file in log lines.
  void Write(int& status, int& count, char* buffer, int& size, platform::ReadableFile* stream,
             void* archive, const std::wstring& source, Deflater& deflater, Copy& copy) const;

  FileSet files_;
  std::vector<Folder> folders_;
  std::vector<std::wstring> kept_;
  bool complete_ = true;  // every directory below a listed one was listed whole
  mutable std::uint64_t stayed_out_ = 0;
};

// The last-write time of a file as MS-DOS date (high word) and time (low
// word), in local time. 1 when *dos_date_time was written, 0 when not.
std::uint32_t FileTime(const char* path, std::uint32_t* dos_date_time);
// The same for a last-write time (UTC) already known; 0 when the DOS form
// cannot hold it.
std::uint32_t DosDateTime(platform::FileTime last_write);

}  // namespace ambrel
