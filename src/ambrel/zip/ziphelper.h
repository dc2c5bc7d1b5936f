// Gathers files into an ordered set of source paths and member names, and
// writes the set into one zip archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // The folder of the walk that holds the file, or kByPath for a file
    // that is opened by its path.
    std::int32_t folder = kByPath;
    // The listing showed a regular file.
    bool regular = true;
    // The member name as the system spells the folders and the file, when
    // the narrow form loses characters of one of them (on Windows, what the
    // ANSI code page lacks); empty otherwise.
    std::wstring exact_name;
  };
  static constexpr std::int32_t kByPath = -1;

  // Source path -> member, in byte order of the paths. A file that AddDir
  // listed is keyed by its path as the system spells it, in UTF-8 (POSIX:
  // the name's own bytes), so that two names with one narrow form are two
  // members: ASCII paths sort as they always did, any other path in the
  // order of its code points (UTF-8's byte order).
  //
  // A listed file is held as its own name and its folder, under 30 bytes;
  // its path and member name are made when they are asked for. The set
  // iterates as a map would, each element a (source path, Member) pair made
  // on the way.
  class FileSet {
   public:
    using value_type = std::pair<std::string, Member>;
    class const_iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = FileSet::value_type;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = value_type;
      struct Arrow {
        value_type element;
        const value_type* operator->() const { return &element; }
      };

      value_type operator*() const { return set_->Element(at_); }
      Arrow operator->() const { return {**this}; }
      const_iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const const_iterator& other) const { return at_ == other.at_; }

     private:
      friend class FileSet;
      const_iterator(const FileSet* set, std::size_t at) : set_(set), at_(at) {}
      const FileSet* set_;
      std::size_t at_;
    };

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

   private:
    friend class ZipHelper;

    // One file of the set.
    struct Entry {
      // Listed: where its own name (UTF-8) lies in names_. By path: its
      // index in by_path_.
      std::uint32_t name = 0;
      std::uint16_t length = 0;  // of a listed file's own name
      bool regular = true;       // the listing showed a regular file
      std::int32_t folder = kByPath;
    };
    // A folder of a walk: its parent (kByPath for the directory that AddDir
    // was given), its name there, the walk it belongs to, and which
    // directory it was when it was listed.
    struct Folder {
      std::int32_t parent = kByPath;
      std::uint32_t name = 0;
      std::uint16_t length = 0;
      std::uint16_t walk = 0;
      platform::FileId id;
    };
    // One AddDir: the directory it was given, held open for the writer; the
    // directory's path as a set's key with its separator; how many
    // characters member names drop.
    struct Walk {
      std::shared_ptr<platform::Directory> root;
      std::string prefix;
      std::size_t base = 0;
    };
    // Names in blocks that never move.
    class Names {
     public:
      std::uint32_t Add(std::string_view name);
      std::string_view Get(std::uint32_t at, std::size_t length) const {
        return {blocks_[at >> kBlockBits].get() + (at & kBlockMask), length};
      }

     private:
      static constexpr unsigned kBlockBits = 16;
      static constexpr std::uint32_t kBlockMask = (1u << kBlockBits) - 1;
      std::vector<std::unique_ptr<char[]>> blocks_;
      std::uint32_t used_ = 1u << kBlockBits;  // in the last block
    };

    std::string_view Name(const Entry& entry) const { return names_.Get(entry.name, entry.length); }
    std::string_view Name(const Folder& folder) const {
      return names_.Get(folder.name, folder.length);
    }
    // The source path of a file, appended to *key.
    void AppendKey(const Entry& entry, std::string* key) const;
    // A folder's path as a set's key, with its separator, appended to *key.
    void AppendFolderKey(std::int32_t folder, std::string* key) const;
    std::string Key(const Entry& entry) const {
      std::string key;
      AppendKey(entry, &key);
      return key;
    }
    // The set's element at `at`, as a map would hold it.
    value_type Element(std::size_t at) const;
    // The member of the listed file whose source path is `key`.
    Member ListedMember(const Entry& entry, const std::string& key) const {
      return ListedMember(entry.folder, entry.regular, Name(entry), key);
    }
    // The same for a file of `folder` whose own name is `own`.
    Member ListedMember(std::int32_t folder, bool regular, std::string_view own,
                        const std::string& key) const;
    // Inserts a file at the end, in any order; Order() sorts the set.
    void Append(const Entry& entry) { entries_.push_back(entry); }
    // Inserts a file whose source path is `key` in its place, or in place
    // of the file of that path.
    void Insert(const Entry& entry, const std::string& key);
    // Puts the set in the byte order of its source paths, each path once,
    // with what was added last; keeps the order of a set that has it.
    void Order();

    std::deque<Entry> entries_;
    std::deque<Folder> folders_;
    std::vector<Walk> walks_;
    std::vector<std::pair<std::string, std::string>> by_path_;  // source path, member name
    Names names_;
    // What the listings said the files hold, for the writer's progress (a
    // file listed twice counts twice).
    std::uint64_t listed_bytes_ = 0;
    // Whether entries_ is in order; false once anything went in after the
    // first walk.
    bool ordered_ = true;
  };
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
  // The same as the AddDir above, except that the folders are listed as the
  // writer reaches them: each folder below `directory` is opened once, its
  // listing read and sorted, its files written while it is open, and then
  // its subfolders entered, so that the archive's members come in the same
  // order as AddDir's and nothing lists a folder twice. What a listing
  // leaves out is logged when the writer lists it. The walk's files are not
  // kept in files(); HasFiles says whether it holds any. Anything added
  // after it (AddDir, AddFile) first lists the rest of the walk into the
  // set, as AddDir would have.
  ZipHelper& AddDirAsWritten(std::shared_ptr<platform::Directory> directory,
                             const std::wstring& path, const std::wstring& base);
  // Adds one file, or gives a file already in the set a new member name.
  ZipHelper& AddFile(const char* source, const char* member);
  // Whether the set holds a file: after AddDirAsWritten, its walk is listed
  // down to the first file, which the writer then takes first.
  bool HasFiles();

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

  // The set as AddDir and AddFile made it (a walk of AddDirAsWritten not in
  // it).
  const FileSet& files() const { return files_; }
  // The listed files of the set that the last Write found gone, they or
  // their folder, when it came to open them: another program removed them
  // after the walk (on their way into another collection's archive, when
  // two collections of one account run at once). They did not stay out of
  // the archive: there was nothing left of them to read, and they are
  // neither logged nor told one by one.
  std::uint64_t gone() const { return gone_; }
  // The files that the listings of the set's walks kept: once a Write has
  // gone through them, every file listed, also on the written-as-listed
  // route, where files() holds none.
  std::size_t listed_files() const { return listed_files_; }
  // The folders that the last Write, going down the written-as-listed
  // walk, found gone before it could list them: removed as the files
  // counted in gone() were.
  std::uint64_t gone_folders() const { return gone_folders_; }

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
  class FolderCursor;
  // The state of one Write: the deflate stream, the times, the progress and
  // what went in.
  struct Writing;
  // An entry of one folder's listing, while the folder is added: its name
  // as a set's key (a folder's with the separator after it) and what the
  // listing showed.
  struct Listed {
    std::string key;
    std::wstring folder_name;  // a folder's own name, as the system spells it
    std::uint64_t size = 0;
    std::uint32_t order = 0;  // in the listing
    bool folder = false;
    bool regular = true;
  };
  // A folder of the walk in progress: open, its entries listed and sorted,
  // and the next entry to take.
  struct Level {
    std::unique_ptr<platform::Directory> owned;  // null for the walk's own directory
    platform::Directory* directory = nullptr;
    std::int32_t folder = kByPath;
    std::vector<Listed> entries;
    std::size_t next = 0;
    bool gone = false;  // not found when it was opened again
  };
  // A file that the walk gave: its folder, its entry of that folder's
  // listing, and the folder open.
  struct Taken {
    std::int32_t folder = kByPath;
    const Listed* listed = nullptr;
    platform::Directory* directory = nullptr;
    bool folder_gone = false;  // its folder, or one above it, is gone
  };

  // Starts a walk of the open directory `listing`, which `path` names in
  // full, its top folder listed.
  void BeginWalk(std::shared_ptr<platform::Directory> listing, const std::wstring& path,
                 const std::wstring& base);
  // Reads the listing of the level's folder whole and sorts it in the
  // order of the paths, a folder's name followed by its separator; of two
  // entries with one key the one listed last stays, and a name that the set
  // cannot hold stays out, logged. Counts the files it keeps.
  void ListFolder(Level& level);
  // The next file of the walk in the order of the paths, entering each
  // folder below as the walk reaches it; false at the walk's end.
  bool NextListed(Taken* taken);
  // Opens again, each relative to the one above it, the folders that
  // HasFiles closed; one that is no longer the folder listed stays closed.
  void Reopen();
  // Lists the rest of a walk of AddDirAsWritten into the set.
  void Materialize();
  // Writes one file of the set (`source`, a set's key) as the next member.
  // A listed file is opened in `folder`, its open folder (null: the folder
  // changed since it was listed; `folder_gone`: because it, or a folder
  // above it, is gone), by its own name `name`; `member` is a by-path
  // file's member name. A listed file found gone is counted in gone().
  void WriteMember(Writing& writing, const std::string& source, bool listed, bool regular,
                   std::int32_t in_folder, std::string_view name, platform::Directory* folder,
                   bool folder_gone, const std::string* member);
  // Logs a file that stays out of the archive, and why; after the first
  // few, only counts it.
  // `path` is a set's key: UTF-8 for a listed file (`listed`), the narrow
  // form for one added by its path.
  void StayedOut(const char* function, const std::string& path, bool listed,
                 const char* reason) const;
  // Logs why the archive could not be written, when the platform told.
  static void LogReason(const platform::Status& failure);
  // Writes every file of the set, or of the walk of AddDirAsWritten, into
  // the open archive (a minizip zipFile) whose file is `file`, copying
  // through `buffer`.
  Outcome WriteFiles(void* archive, ArchiveIo& file, char* buffer);
  // Copies `stream` into the open member in blocks of `size` bytes while
  // `status` stays 0, deflated by `deflater`; `count` holds the size of the
  // last block read. `source` (a set's key, UTF-8 when `listed`) names the
  // file in log lines.
  void Write(int& status, int& count, char* buffer, int& size, platform::ReadableFile* stream,
             void* archive, const std::string& source, bool listed, Deflater& deflater,
             Copy& copy) const;

  FileSet files_;
  // The walk in progress: its folders from the top down to the one being
  // listed.
  std::vector<Level> levels_;
  Taken held_back_;                       // the file that HasFiles found, not yet taken
  bool holding_back_ = false;             // whether held_back_ is one
  bool streaming_ = false;                // the walk is AddDirAsWritten's, written as listed
  bool found_ = false;                    // the walk gave a file
  bool reopen_ = false;                   // HasFiles closed the folders below the walk's own
  std::size_t listed_files_ = 0;          // files the listings kept, for the progress
  events::Progress* progress_ = nullptr;  // of the Write in progress, told of listings
  std::vector<std::wstring> kept_;
  bool complete_ = true;  // every directory below a listed one was listed whole
  mutable std::uint64_t stayed_out_ = 0;
  mutable std::uint64_t gone_ = 0;
  std::uint64_t gone_folders_ = 0;
};

// The last-write time of a file as MS-DOS date (high word) and time (low
// word), in local time. 1 when *dos_date_time was written, 0 when not.
std::uint32_t FileTime(const char* path, std::uint32_t* dos_date_time);
// The same for a last-write time (UTC) already known; 0 when the DOS form
// cannot hold it.
std::uint32_t DosDateTime(platform::FileTime last_write);

}  // namespace ambrel
