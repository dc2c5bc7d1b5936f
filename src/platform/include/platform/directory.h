// The file operations of the platform layer: an open directory and the
// operations on its entries, and the files it opens. Every operation that
// can fail returns a Status that says why (the system's error, the
// operation and the path); a listing and a read, which go on in steps, say
// so of the whole (ListingStatus, AtEnd, status). One implementation per system
// (src/platform/posix/, src/platform/win/).
//
// What both implementations guarantee, because the library works with
// administrator rights in folders that others can write to. Where the two
// systems differ, the difference is named here.
// - The host folder (the folder of the executable, as Env names it) and the
//   folders above it are the user's choice and are taken as the path names
//   them. Below the host folder, and anywhere in a path outside it, no
//   operation follows a symbolic link (or junction): such a path names
//   nothing.
// - A directory opens every entry relative to itself, as the entry itself
//   (a link as the link), never through a link, and never enters a
//   directory or opens a file that lies on another file system or mount.
// - Only regular files are opened for reading, and an open never waits: a
//   FIFO, socket or device, or one put in a file's place, is refused.
// - A file is created only under a name that nobody else had taken, and a
//   rename never replaces an entry, not even racing with another.
// - A file is deleted on the library's behalf only when it is still the
//   file that was archived, unchanged: same file, size, last-write time and
//   change time, compared on the entry that is deleted
//   (RemoveChildFileIfArchived). Windows checks and deletes through one
//   handle. POSIX checks the entry by its name in the open directory and
//   then unlinks that name: a process that can write to the directory can
//   still swap the entry in between, and the file then deleted is one it
//   put there itself. Windows deletes with POSIX semantics where the
//   system has them (NTFS, Windows 10 1607 and later): the name goes at
//   once, even while another process holds the file open. Elsewhere (FAT,
//   older systems, Wine) such a file keeps its name until that process
//   closes it, and the folder that holds it stays until then, as any
//   folder does that is not empty. On both systems the mount is
//   checked on the entry read and on the entry deleted (its stamp names
//   its volume).
// - A file that CreateChild made and holds open is left by the sweep of
//   every other run (RemoveChildUnlessHeld).
// - A walk that removes holds each folder open while it works in it, so it
//   never acts by a name outside the folder it opened. Windows opens the
//   walked folders without delete sharing (OpenChildToEmpty): none can be
//   renamed or moved away while it is open. POSIX cannot keep a folder from
//   being renamed: one moved out of the host folder meanwhile is still the
//   one the walk holds, and what the walk deletes there is only what it
//   would have deleted in place, files whose identity and state went into
//   the archive (RemoveChildFileIfArchived), wherever their folder went.
//
// Threads: Env and its operations may be used from any thread. A
// Directory, a ReadableFile and a WritableFile keep a position (a listing,
// a read, a write) and are used by one thread at a time; distinct ones may
// be used at once.
//
// What reaches the disk, for the machines that crash right after: a file's
// bytes once WritableFile::Sync has returned ok, and a directory's entries
// (files created, renamed into or deleted from it) once Directory::Sync
// has. Until then a crash may lose either, and a rename may reach the disk
// before the bytes of the file renamed. Windows flushes a directory where
// its file system can (NTFS); elsewhere the sync answers ok and says that
// it did not flush (DirectorySync::kNotFlushed).
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace platform {

// A Windows FILETIME: 100-nanosecond ticks since 1601-01-01 00:00 UTC.
using FileTime = std::uint64_t;

// File attribute bits, with their Windows values.
enum Attribute : std::uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  // Not a regular file, directory or link: a FIFO, socket or device node,
  // which holds no data of its own.
  kAttrDevice = 0x40,
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,
};

// One entry of a directory listing or file lookup (WIN32_FIND_DATA).
template <class Char>
struct BasicFindData {
  std::basic_string<Char> name;  // without its directory
  std::uint32_t attributes = 0;
  FileTime last_write = 0;  // UTC
  std::uint64_t size = 0;

  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
  // A link to a directory (symbolic link or junction).
  bool IsDirectoryLink() const { return IsDirectory() && (attributes & kAttrReparsePoint) != 0; }
  // A file that holds data of its own: no directory, link or device.
  bool IsRegularFile() const {
    return (attributes & (kAttrDirectory | kAttrReparsePoint | kAttrDevice)) == 0;
  }
};
using FindData = BasicFindData<char>;
using FindDataW = BasicFindData<wchar_t>;

// Which file a file is: the file system that holds it and the file within
// it.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// One state of one regular file: which file it is, its size, its
// last-write time and its change time. Any program can set a file's
// last-write time back; the change time moves with every write and every
// change of the times, and only the system sets it. A file whose stamp is
// the same has not been written to.
struct FileStamp {
  std::uint64_t volume = 0;  // the file system that holds it
  std::uint64_t index = 0;   // the file within it
  std::uint64_t size = 0;
  FileTime last_write = 0;
  FileTime change_time = 0;

  FileId id() const { return {volume, index}; }
  friend auto operator<=>(const FileStamp&, const FileStamp&) = default;
};

// A set of file stamps, looked up by the file's state as it is now. The
// stamps of one file system (the first one inserted) are held without their
// volume, in 32 bytes each: what one file of a large archive costs the
// removal.
class FileStamps {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FileStamp;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FileStamp;
    struct Arrow {
      FileStamp stamp;
      const FileStamp* operator->() const { return &stamp; }
    };

    FileStamp operator*() const { return set_->At(at_); }
    Arrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class FileStamps;
    const_iterator(const FileStamps* set, std::size_t at) : set_(set), at_(at) {}
    const FileStamps* set_;
    std::size_t at_;
  };

  void Insert(const FileStamp& stamp) {
    if (empty()) volume_ = stamp.volume;
    if (stamp.volume == volume_) {
      same_volume_.push_back({stamp.index, stamp.size, stamp.last_write, stamp.change_time});
    } else {
      other_volumes_.push_back(stamp);
    }
    sorted_ = false;
  }
  // Room for n stamps, so that the set grows without copies of itself.
  void Reserve(std::size_t n) { same_volume_.reserve(n); }
  // True when the set holds `now`: the same file, unchanged.
  bool Contains(const FileStamp& now) const {
    if (!sorted_) {
      std::sort(same_volume_.begin(), same_volume_.end());
      std::sort(other_volumes_.begin(), other_volumes_.end());
      sorted_ = true;
    }
    if (now.volume != volume_) {
      return std::binary_search(other_volumes_.begin(), other_volumes_.end(), now);
    }
    return std::binary_search(same_volume_.begin(), same_volume_.end(),
                              Compact{now.index, now.size, now.last_write, now.change_time});
  }
  std::size_t size() const { return same_volume_.size() + other_volumes_.size(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  bool empty() const { return size() == 0; }
  void clear() {
    same_volume_.clear();
    other_volumes_.clear();
  }

 private:
  // A stamp of the set's own volume.
  struct Compact {
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    FileTime last_write = 0;
    FileTime change_time = 0;
    friend auto operator<=>(const Compact&, const Compact&) = default;
  };
  FileStamp At(std::size_t at) const {
    if (at >= same_volume_.size()) return other_volumes_[at - same_volume_.size()];
    const Compact& c = same_volume_[at];
    return {volume_, c.index, c.size, c.last_write, c.change_time};
  }

  std::uint64_t volume_ = 0;
  mutable std::vector<Compact> same_volume_;
  mutable std::vector<FileStamp> other_volumes_;
  mutable bool sorted_ = true;
};

// A regular file open for reading raw bytes. It is read no further than the
// size it had when it was opened, so that what is read matches Size() even
// while the file grows. The destructor closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes; fewer only at the end of the file (or of its size
  // at the open) or on an error.
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;
  // True once a read has met the end of the file or of its size at the open.
  virtual bool AtEnd() const = 0;
  // Moves the position to `offset` from the start, no further than the
  // size at the open; false when the system would not.
  virtual bool Seek(std::uint64_t offset) = 0;
  // The size of the file when it was opened.
  virtual std::uint64_t Size() const = 0;
  // The file as it was when it was opened.
  virtual FileStamp Stamp() const = 0;
  // Closes the file; later calls do nothing.
  virtual Status Close() = 0;
};

// A new file open for writing, with seeking (the file functions of the zip
// writer). The destructor closes it.
class WritableFile {
 public:
  enum class Origin { kBegin, kCurrent, kEnd };
  virtual ~WritableFile() = default;
  // Writes n bytes; returns how many were written, fewer only on a failure,
  // which status() then holds.
  virtual std::size_t Write(const void* data, std::size_t n) = 0;
  // Reads back up to n bytes from the current position.
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;
  // Moves the position, after writing what the stream holds.
  virtual Status Seek(std::int64_t offset, Origin origin) = 0;
  // The position; -1 on a failure.
  virtual std::int64_t Tell() = 0;
  // Hands what the stream holds to the system and waits until the system
  // has written the file's bytes and size to the disk (fdatasync on POSIX,
  // FlushFileBuffers on Windows). Not ok when any of that failed: the bytes
  // may then be lost in a crash.
  virtual Status Sync() = 0;
  // Writes what the stream holds and closes the file; later calls do
  // nothing.
  virtual Status Close() = 0;
  // The first failure of the file's writes, seeks, syncs and close; ok
  // while none failed.
  virtual Status status() const = 0;
  // Which file this is, and its state now, as its open handle tells it
  // (not by its name, which another process may have given to another
  // file); the identity whatever names it has. Fails once it is closed.
  virtual Status Stamp(FileStamp* stamp) const = 0;
};

// What the sync of a directory did.
enum class DirectorySync {
  kFlushed,  // the directory's entries were flushed to the disk
  // Windows: the file system flushes no directory (FAT, exFAT, a network
  // share) or would not open it for writing. Not a failure: the moves into
  // it are write-through and so on the disk already, and a file created
  // there is as durable as its own flush makes it.
  kNotFlushed,
};

// An open directory: its listing and the operations on its entries. Each
// operation on an entry names an entry of this directory only (no
// separator, not "." or ".."; any other name fails), takes the entry itself
// (a link as the link, never its target) and says why it failed. The
// destructor closes the directory.
class Directory {
 public:
  virtual ~Directory() = default;

  // The next entry, "." and ".." included, with its name and its kind (a
  // listed entry may come without its time, size and read-only bit, where
  // the system's listing gives its kind without a lookup of its own); false
  // at the end or on an error.
  virtual bool Next(FindDataW* data) = 0;
  // Why the listing ended on an error rather than at its end; ok while it
  // has not.
  virtual Status ListingStatus() const = 0;
  // Starts the listing again from its first entry.
  virtual Status RestartListing() = 0;
  // Ends the listing; the directory stays open for the operations on its
  // entries.
  virtual Status CloseListing() = 0;
  // Which directory this is.
  virtual FileId Id() const = 0;

  // What the entry `name` is: its kind, size and last-write time in *found
  // (a link with kAttrReparsePoint), and for a regular file its stamp in
  // *stamp (when given). kNotFound when there is no such entry.
  virtual Status ExamineChild(const std::wstring& name, FindDataW* found, FileStamp* stamp) = 0;
  // Opens the subdirectory `name` for listing in *child; a failure for a
  // link, for anything but a directory, and for a directory of another file
  // system or mount.
  virtual Status OpenChild(const std::wstring& name, std::unique_ptr<Directory>* child) = 0;
  // The same for a walk that removes what is in it. Windows opens it
  // without delete sharing: while it is open, it cannot be renamed, moved
  // or removed (close it before RemoveChildDirectory). POSIX has no such
  // open: OpenChild. A wrapper takes its own OpenChild.
  virtual Status OpenChildToEmpty(const std::wstring& name, std::unique_ptr<Directory>* child) {
    return OpenChild(name, child);
  }
  // Opens the regular file `name` for reading in *file, without waiting; a
  // failure for anything else and for a file of another mount.
  virtual Status OpenChildForRead(const std::wstring& name,
                                  std::unique_ptr<ReadableFile>* file) = 0;
  // The same for the name in UTF-8, where a byte that is no UTF-8 stands
  // for itself (a POSIX name's own bytes): POSIX opens those bytes as they
  // are; elsewhere, and in every wrapper, the wide form is opened.
  virtual Status OpenChildForReadUtf8(std::string_view name, std::unique_ptr<ReadableFile>* file);
  // Creates the regular file `name` for writing in *file, only where no
  // entry of that name exists (kExists otherwise, a link included), with
  // its owner's right to read and write it whatever the file-creation
  // mask. While it is open, RemoveChildUnlessHeld of another process
  // leaves it, and RenameChild moves it: POSIX holds a lock on it (flock);
  // Windows opens it sharing reading and deletion but not writing, which
  // the sweep's open needs.
  virtual Status CreateChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) = 0;
  // Creates the regular file `name` as CreateChild does, readable by every
  // account that may read this directory (POSIX: mode 0644), and held while
  // it is open: IsHeld tells any process that can read it so, and
  // RemoveChildUnlessHeld leaves it. POSIX holds a lock on it (flock);
  // Windows opens it sharing reading only, so that no other process can
  // delete, rename or write it while it is open (its own process closes it
  // before it deletes it).
  virtual Status CreateHeldChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) = 0;
  // Whether a process holds the regular file `name` open as CreateChild or
  // CreateHeldChild does, in *held, the file only opened for reading.
  // POSIX: a shared flock that cannot be had without waiting; Windows: an
  // open for reading that shares no writing, refused for sharing.
  virtual Status IsHeld(const std::wstring& name, bool* held) = 0;
  // Renames the entry `from` (a file or a directory) to `to`, both in this
  // directory, only while no entry named `to` exists (kExists otherwise).
  // POSIX: renameat2(RENAME_NOREPLACE) on the directory's descriptor.
  // Windows: NtSetInformationFile(FileRenameInformation) on the entry's
  // handle, relative to the directory's, without ReplaceIfExists.
  virtual Status RenameChild(const std::wstring& from, const std::wstring& to) = 0;
  // Deletes the file, link or device `name`; a read-only file stays
  // (kPermissionDenied).
  virtual Status RemoveChildFile(const std::wstring& name) = 0;
  // Deletes the regular file `name` only while `archived` holds its stamp
  // as it is now, looked at on the entry that is deleted. kNotArchived when
  // it stays by that rule: another file or a changed one, a read-only file,
  // no regular file, or a name that the library's path form cannot hold.
  virtual Status RemoveChildFileIfArchived(const std::wstring& name,
                                           const FileStamps& archived) = 0;
  // Removes the empty directory, or the directory link, `name`.
  virtual Status RemoveChildDirectory(const std::wstring& name) = 0;
  // Deletes the entry `name` (a file, a link as itself, a device) unless it
  // is a directory, a read-only file, or a regular file that a process
  // holds open as CreateChild does (kBusy then, or on Windows the sharing
  // violation of the open).
  virtual Status RemoveChildUnlessHeld(const std::wstring& name) = 0;
  // Waits until the entries of this directory are on the disk: what was
  // created, renamed into or out of it, or deleted from it before the call,
  // and says in *done (when given) whether it flushed them. POSIX: fsync of
  // its descriptor, kFlushed. Windows: FlushFileBuffers of a handle opened
  // relative to it for writing, kFlushed where the file system flushes one
  // (NTFS); ok with kNotFlushed where it cannot (the file system flushes no
  // directory, or will not open it for writing); a flush that it tried and
  // could not finish fails, as an fsync error does. Under Wine it answers
  // kFlushed.
  virtual Status Sync(DirectorySync* done) = 0;
};

// Forwards every operation to another WritableFile; tests and benchmarks
// override what they change.
class WritableFileWrapper : public WritableFile {
 public:
  explicit WritableFileWrapper(std::unique_ptr<WritableFile> target) : target_(std::move(target)) {}
  WritableFile& target() { return *target_; }
  const WritableFile& target() const { return *target_; }

  std::size_t Write(const void* data, std::size_t n) override { return target_->Write(data, n); }
  std::size_t Read(void* buffer, std::size_t n) override { return target_->Read(buffer, n); }
  Status Seek(std::int64_t offset, Origin origin) override { return target_->Seek(offset, origin); }
  std::int64_t Tell() override { return target_->Tell(); }
  Status Sync() override { return target_->Sync(); }
  Status Close() override { return target_->Close(); }
  Status status() const override { return target_->status(); }
  Status Stamp(FileStamp* stamp) const override { return target_->Stamp(stamp); }

 private:
  std::unique_ptr<WritableFile> target_;
};

// Forwards every operation to another Directory; tests override what they
// fault.
class DirectoryWrapper : public Directory {
 public:
  explicit DirectoryWrapper(std::unique_ptr<Directory> target) : target_(std::move(target)) {}
  Directory& target() { return *target_; }
  const Directory& target() const { return *target_; }

  bool Next(FindDataW* data) override { return target_->Next(data); }
  Status ListingStatus() const override { return target_->ListingStatus(); }
  Status RestartListing() override { return target_->RestartListing(); }
  Status CloseListing() override { return target_->CloseListing(); }
  FileId Id() const override { return target_->Id(); }
  Status ExamineChild(const std::wstring& name, FindDataW* found, FileStamp* stamp) override {
    return target_->ExamineChild(name, found, stamp);
  }
  Status OpenChild(const std::wstring& name, std::unique_ptr<Directory>* child) override {
    return target_->OpenChild(name, child);
  }
  Status OpenChildForRead(const std::wstring& name, std::unique_ptr<ReadableFile>* file) override {
    return target_->OpenChildForRead(name, file);
  }
  Status CreateChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    return target_->CreateChild(name, file);
  }
  Status CreateHeldChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    return target_->CreateHeldChild(name, file);
  }
  Status IsHeld(const std::wstring& name, bool* held) override {
    return target_->IsHeld(name, held);
  }
  Status RenameChild(const std::wstring& from, const std::wstring& to) override {
    return target_->RenameChild(from, to);
  }
  Status RemoveChildFile(const std::wstring& name) override {
    return target_->RemoveChildFile(name);
  }
  Status RemoveChildFileIfArchived(const std::wstring& name, const FileStamps& archived) override {
    return target_->RemoveChildFileIfArchived(name, archived);
  }
  Status RemoveChildDirectory(const std::wstring& name) override {
    return target_->RemoveChildDirectory(name);
  }
  Status RemoveChildUnlessHeld(const std::wstring& name) override {
    return target_->RemoveChildUnlessHeld(name);
  }
  Status Sync(DirectorySync* done) override { return target_->Sync(done); }

 private:
  std::unique_ptr<Directory> target_;
};

}  // namespace platform
