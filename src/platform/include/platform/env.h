// The services of the operating system that the library uses: file
// enumeration and lookup, reading and writing files, deletion, path
// handling, local DOS times, the elevated start of a process and the user's
// locale. One interface, one implementation per system (src/platform/posix/,
// src/platform/win/), which the build chooses.
//
// The library reaches the layer only through CurrentEnv(). Tests point it at
// a wrapper of their own (EnvWrapper) to inject faults.
//
// Paths are Windows-style narrow strings ("D:\tool\log") or wide strings; an
// implementation maps them to its system at the boundary. This header must
// not include <windows.h>: its macros rename functions such as DeleteFile,
// so no operation here bears the name of a Windows API function.
//
// Encodings. Narrow strings (paths and names) are UTF-8 on POSIX, where a
// byte that is no UTF-8 is carried in wide text as U+DC80..U+DCFF, and the
// ANSI code page on Windows. Wide strings are UTF-32 on Linux and UTF-16 on
// Windows, where a character beyond U+FFFF takes two units.
//
// What every implementation guarantees, because the library works with
// administrator rights in folders that others can write to:
// - The host folder (the folder of the executable, as CurrentEnv() names
//   it) and the folders above it are the user's choice and are taken as the
//   path names them. Below the host folder, and anywhere in a path outside
//   it, no file or directory operation follows a symbolic link (or
//   junction): such a path names nothing.
// - A walk (Directory) opens every entry relative to its open directory,
//   never through a link, and never enters a directory or opens a file that
//   lies on another file system or mount.
// - Only regular files are opened for reading, and an open never waits.
// - A file is created only under a name that nobody else had taken, and a
//   rename that must not replace (RenameNoReplace, Directory::RenameChild)
//   never does, not even racing with another.
// - A file is deleted on the library's behalf only when it is still the
//   file that was archived, unchanged: same file, size, last-write time and
//   change time, compared on the entry that is deleted
//   (RemoveChildFileIfArchived). Windows checks and deletes through one
//   handle. POSIX checks the entry by its name in the open directory and
//   then unlinks that name: a process that can write to the directory can
//   still swap the entry in between, and the file then deleted is one it
//   put there itself.
// - A file that Directory::CreateChild made and holds open is left by the
//   sweep of every other run (RemoveChildUnlessHeld).
//
// What reaches the disk, for the machines that crash right after: a file's
// bytes once WritableFile::Sync has returned true, and a directory's
// entries (files created, renamed into or deleted from it) once
// SyncDirectory or Directory::Sync has. Until then a crash may lose
// either, and a rename may reach the disk before the bytes of the file
// renamed. Windows flushes a directory where its file system can (NTFS);
// elsewhere the sync answers ok and says that it did not flush
// (DirectorySync::kNotFlushed).
//
// Why an operation failed. The operations of Directory that a collection
// makes on the folder it holds (RestartListing .. Sync) return their
// Status. The older operations that create, write, sync, close, rename,
// delete and open files and directories set, when they fail, the reason of
// their thread's last failure (LastFailure): the system's error with the
// operation and the path it was given. It stays until the thread's next
// failure sets another or ClearLastFailure; an operation that succeeds
// leaves it as it was. A caller that wants the reason of one operation
// clears it before the call.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// A set of file stamps, looked up by the file's state as it is now.
class FileStamps {
 public:
  void Insert(const FileStamp& stamp) {
    stamps_.push_back(stamp);
    sorted_ = false;
  }
  // True when the set holds `now`: the same file, unchanged.
  bool Contains(const FileStamp& now) const {
    if (!sorted_) {
      std::sort(stamps_.begin(), stamps_.end());
      sorted_ = true;
    }
    return std::binary_search(stamps_.begin(), stamps_.end(), now);
  }
  std::size_t size() const { return stamps_.size(); }
  auto begin() const { return stamps_.cbegin(); }
  auto end() const { return stamps_.cend(); }
  bool empty() const { return stamps_.empty(); }
  void clear() { stamps_.clear(); }

 private:
  mutable std::vector<FileStamp> stamps_;
  mutable bool sorted_ = true;
};

// An open listing or lookup (FindFirstFileA .. FindClose). The destructor
// closes it when Close() was not called.
class Finder {
 public:
  virtual ~Finder() = default;
  // The next entry; false at the end of the listing or on an error.
  virtual bool Next(FindData* data) = 0;
  // False once the listing has left an entry out: it ended on an error, or
  // met a name that the library's path form cannot hold (on POSIX, a name
  // with a backslash), which it skips rather than name another file.
  virtual bool Complete() const = 0;
  // Closes the listing; false when that failed. Later calls do nothing.
  virtual bool Close() = 0;
};

// An open directory of a walk: the archive's listing and reads, and the
// removal. Entries are named relative to it, so a directory that is swapped
// for a link while the walk goes on is never followed. The destructor
// closes it.
class ReadableFile;
class WritableFile;
// What the sync of a directory did.
enum class DirectorySync {
  kFlushed,  // the directory's entries were flushed to the disk
  // Windows: the file system flushes no directory (FAT, exFAT, a network
  // share) or would not open it for writing. Not a failure: the moves into
  // it are write-through and so on the disk already, and a file created
  // there is as durable as its own flush makes it.
  kNotFlushed,
};
class Directory {
 public:
  virtual ~Directory() = default;
  // The next entry, "." and ".." included, with its name and its kind, as
  // FindKinds gives them; false at the end or on an error.
  virtual bool Next(FindDataW* data) = 0;
  // False once the listing has ended on an error rather than at its end.
  virtual bool Complete() const = 0;
  // Which directory this is.
  virtual FileId Id() const = 0;
  // Opens the subdirectory `name` for listing, never through a link and
  // never onto another file system or mount; null when it cannot be listed.
  virtual std::unique_ptr<Directory> OpenChild(const std::wstring& name) = 0;
  // Opens the regular file `name` for reading, as Env::OpenForRead does a
  // path, never through a link and never onto another mount; null for
  // anything else.
  virtual std::unique_ptr<ReadableFile> OpenChildForRead(const std::wstring& name) = 0;
  // Deletes the file (or file link, or device) `name`; a read-only file
  // stays.
  virtual bool RemoveChildFile(const std::wstring& name) = 0;
  // Deletes the regular file `name` only while `archived` holds its stamp
  // as it is now, looked at on the entry that is deleted; a read-only file,
  // and a name that the library's path form cannot hold, stay.
  virtual bool RemoveChildFileIfArchived(const std::wstring& name, const FileStamps& archived) = 0;
  // Removes the empty directory, or the directory link, `name`.
  virtual bool RemoveChildDirectory(const std::wstring& name) = 0;
  // Ends the listing (FindClose); false when that failed. The directory
  // stays open for the operations on its entries.
  virtual bool CloseListing() = 0;

  // The operations of a collection on the folder it holds open. Each names
  // an entry of this directory only (no separator, not "." or ".."), takes
  // the entry itself (a link as the link, never its target) and says why it
  // failed.

  // Starts the listing again from its first entry.
  virtual Status RestartListing() = 0;
  // What the entry `name` is: its kind, size and last-write time in *found
  // (a link with FILE_ATTRIBUTE_REPARSE_POINT), and for a regular file its
  // stamp in *stamp (when given). kNotFound when there is no such entry.
  virtual Status ExamineChild(const std::wstring& name, FindDataW* found, FileStamp* stamp) = 0;
  // Creates the regular file `name` for writing, only where no entry of that
  // name exists (kExists otherwise, a link included), with its owner's right
  // to read and write it whatever the file-creation mask. While it is open,
  // RemoveChildUnlessHeld of another process leaves it, and RenameChild
  // moves it: POSIX holds a lock on it (flock); Windows opens it sharing
  // reading and deletion but not writing, which the sweep's open needs.
  virtual Status CreateChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) = 0;
  // Renames the entry `from` (a file or a directory) to `to`, both in this
  // directory, only while no entry named `to` exists (kExists otherwise):
  // nothing is ever replaced, not even by a rename that races with another.
  // POSIX: renameat2(RENAME_NOREPLACE) on the directory's descriptor.
  // Windows: NtSetInformationFile(FileRenameInformation) on the entry's
  // handle, relative to the directory's, without ReplaceIfExists.
  virtual Status RenameChild(const std::wstring& from, const std::wstring& to) = 0;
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
  // (NTFS); ok with kNotFlushed where it cannot, as the system gives no
  // sync of a directory there. Under Wine it answers kFlushed.
  virtual Status Sync(DirectorySync* done) = 0;
};

// A regular file open for reading raw bytes (fopen "rb", fread, feof,
// fclose). It is read no further than the size it had when it was opened,
// so that what is read matches Size() even while the file grows.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes; fewer only at the end of the file (or of its size
  // at the open) or on an error.
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;
  // True once a read has met the end of the file or of its size at the open.
  virtual bool AtEnd() const = 0;
  // The size of the file when it was opened.
  virtual std::uint64_t Size() const = 0;
  // The file as it was when it was opened.
  virtual FileStamp Stamp() const = 0;
  virtual bool Close() = 0;
};

// A new file open for writing, with seeking (the file functions of the zip
// writer).
class WritableFile {
 public:
  enum class Origin { kBegin, kCurrent, kEnd };
  virtual ~WritableFile() = default;
  // Writes n bytes; returns how many were written.
  virtual std::size_t Write(const void* data, std::size_t n) = 0;
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;
  virtual bool Seek(std::int64_t offset, Origin origin) = 0;
  virtual std::int64_t Tell() = 0;  // -1 on error
  // Hands what the stream holds to the system and waits until the system
  // has written the file's bytes and size to the disk (fdatasync on POSIX,
  // FlushFileBuffers on Windows). False when any of that failed: the bytes
  // may then be lost in a crash.
  virtual bool Sync() = 0;
  virtual bool Close() = 0;
  virtual bool HasError() const = 0;
};

// An exclusive lock held between processes (Env::LockCollection). The
// destructor releases it.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// A started process (the process handle). The destructor releases it.
class Process {
 public:
  virtual ~Process() = default;
  // Waits without a time limit; false when the wait failed.
  virtual bool Wait() = 0;
  virtual void Terminate(unsigned exit_code) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Lists every entry of a directory (`pattern` is the directory followed
  // by "\*.*") or looks up one entry by its literal name (any other
  // path: '*' and '?' are taken as they are). Null when nothing matches or
  // the directory cannot be read; otherwise *first holds the first entry.
  virtual std::unique_ptr<Finder> FindFirst(const std::string& pattern, FindData* first) = 0;
  // Looks up the one entry `path` by its literal name, even one named
  // "*.*"; null when there is none.
  virtual std::unique_ptr<Finder> FindOne(const std::string& path, FindData* found) = 0;
  // As FindFirst, for a caller that needs of a listed entry only its name
  // and its kind (directory, directory link, regular file, or another): a
  // listed entry may come without its time, size and read-only bit (0),
  // where the system's listing gives its kind without a lookup of its own.
  virtual std::unique_ptr<Finder> FindKinds(const std::string& pattern, FindData* first) = 0;
  // Opens the directory `path` for a walk; null when it cannot be listed.
  virtual std::unique_ptr<Directory> OpenDirectory(const std::wstring& path) = 0;
  // The name of a listed entry in the library's narrow form (on Windows the
  // ANSI code page, where a character that it lacks becomes '?').
  virtual std::string NarrowName(const std::wstring& name) = 0;
  // Removes an empty directory.
  virtual bool RemoveEmptyDirectory(const std::wstring& path) = 0;
  // Makes a directory that the caller can write to, whatever the process's
  // file-creation mask; false when it exists or cannot be made.
  virtual bool MakeDirectory(const std::string& path) = 0;
  // Deletes a file (or a link, as the link itself); a read-only file stays.
  virtual bool RemoveFile(const std::string& path) = 0;

  // Opens a regular file for reading; never blocks. Null for anything else.
  virtual std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) = 0;
  // Creates the file `path` for writing, only when no entry of that name
  // exists, and with its owner's right to write and read it whatever the
  // process's file-creation mask. Null when the name is taken or the file
  // cannot be made.
  virtual std::unique_ptr<WritableFile> CreateNewForWrite(const std::string& path) = 0;
  // Renames `from` to `to`, replacing a file (or the link itself) at `to`,
  // but not a read-only file. On Windows the move is made write-through: it
  // is on the disk when the call returns.
  virtual bool RenameReplacing(const std::string& from, const std::string& to) = 0;
  // Renames `from` to `to` only while no entry named `to` exists: nothing
  // is ever replaced, not even by a rename that races with another. Made
  // write-through on Windows as above.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Waits until the entries of the directory `path` are on the disk: what
  // was created, renamed into it or deleted from it before the call. POSIX:
  // fsync of the directory, opened without following a link. Windows:
  // FlushFileBuffers of the directory where its file system flushes one
  // (NTFS); where it cannot, the write-through moves are on the disk
  // already, and a file created there is as durable as its own flush makes
  // it. False when `path` is no directory, or on POSIX when the sync failed.
  virtual bool SyncDirectory(const std::string& path) = 0;
  // Waits until this process holds the lock that serialises its account's
  // collections in the host folder `host_dir`. It needs nothing in or below
  // the host folder, and no other account can take it or hold it, so two
  // accounts never wait for each other. `waiting` is called once, before
  // the wait, only when another collection holds it. Null, with the reason
  // in *why, when it cannot be had; the caller then goes on without it.
  // POSIX: a file named by the host folder's device and inode, locked with
  // flock, in a directory that only the account can write: for root
  // /run/ambrel (made 0700), otherwise $XDG_RUNTIME_DIR or else
  // /run/user/<uid>, each only when it is no link, is owned by the user and
  // has the mode 0700. Windows: a mutex of the logon session's namespace
  // (Local\) named by the host folder's volume and file index, waited for
  // only when this account's token owns it. A program of the same user in
  // the same session can take or hold it and so make that user's
  // collections wait (it can do whatever the user can already); two logons
  // of one machine (two signed-in users, a remote desktop) each have their
  // own namespace and are not serialised.
  virtual std::unique_ptr<FileLock> LockCollection(const std::string& host_dir,
                                                   const std::function<void()>& waiting,
                                                   Status* why) = 0;
  // The same by the host folder's wide path, for a folder that the narrow
  // form cannot name.
  virtual std::unique_ptr<FileLock> LockCollectionWide(const std::wstring& host_dir,
                                                       const std::function<void()>& waiting,
                                                       Status* why) = 0;

  // Removes "." and ".." components lexically; false when it cannot.
  virtual bool CanonicalizePath(const std::string& path, std::string* out) = 0;
  // The longest path the system's file services take.
  virtual std::size_t MaxPath() const = 0;
  // The executable file of the process as the system names it; empty when
  // it cannot be read.
  virtual std::string ExecutablePath() = 0;
  // The same in wide text, which names any folder on Windows (the narrow
  // form loses what the ANSI code page lacks).
  virtual std::wstring WideExecutablePath() = 0;
  // Opens a regular file for reading by a wide path in the system's own
  // form (the resources of the window layer), as OpenForRead does.
  virtual std::unique_ptr<ReadableFile> OpenWideForRead(const std::wstring& system_path) = 0;
  // `system_path` in the library's path form; false when that form cannot
  // name it without naming another file (on POSIX: it holds a backslash,
  // which the form takes for a separator).
  virtual bool ToLibraryPath(const std::string& system_path, std::string* library_path) = 0;
  // Drops the last path element and its separator; a root keeps its own.
  virtual std::string StripFileSpec(const std::string& path) = 0;

  // UTC to local time, with the offset in force now.
  virtual bool ToLocalFileTime(FileTime utc, FileTime* local) = 0;
  // To the MS-DOS date and time words; false outside 1980..2107.
  virtual bool ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) = 0;

  // Starts `file` with administrator rights and no window, with the
  // parameters as one command line. False when it cannot be started;
  // otherwise *process holds the process, or null when none was handed back.
  virtual bool StartElevated(const std::wstring& file, const std::wstring& parameters,
                             std::unique_ptr<Process>* process) = 0;

  // The user's locale name in the Windows form ("zh-CN"); empty when unset.
  virtual std::wstring UserLocaleName() = 0;

  // The function that the process's executable exports under `name`; null
  // when it exports none.
  virtual void* ExecutableExport(const char* name) = 0;
};

// The reason of the calling thread's last failed operation; ok when none
// failed since ClearLastFailure. A wrapper that injects a failure sets its
// reason with SetLastFailure.
Status LastFailure();
void SetLastFailure(Status status);
void ClearLastFailure();

// The implementation for this system; lives for the whole process.
Env& DefaultEnv();
// What the library uses: DefaultEnv(), unless a test set another.
Env& CurrentEnv();
// Points CurrentEnv() at `env`; null restores DefaultEnv().
void SetEnvForTesting(Env* env);

// Forwards every operation to another Env; tests override what they fault.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  std::unique_ptr<Finder> FindFirst(const std::string& pattern, FindData* first) override {
    return target_.FindFirst(pattern, first);
  }
  std::unique_ptr<Finder> FindOne(const std::string& path, FindData* found) override {
    return target_.FindOne(path, found);
  }
  // Through FindFirst, which gives no less: a wrapper that changes
  // FindFirst changes the listing of kinds too.
  std::unique_ptr<Finder> FindKinds(const std::string& pattern, FindData* first) override {
    return FindFirst(pattern, first);
  }
  std::unique_ptr<Directory> OpenDirectory(const std::wstring& path) override {
    return target_.OpenDirectory(path);
  }
  std::string NarrowName(const std::wstring& name) override { return target_.NarrowName(name); }
  bool RemoveEmptyDirectory(const std::wstring& path) override {
    return target_.RemoveEmptyDirectory(path);
  }
  bool MakeDirectory(const std::string& path) override { return target_.MakeDirectory(path); }
  bool RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override {
    return target_.OpenForRead(path);
  }
  std::unique_ptr<WritableFile> CreateNewForWrite(const std::string& path) override {
    return target_.CreateNewForWrite(path);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return target_.RenameReplacing(from, to);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return target_.RenameNoReplace(from, to);
  }
  bool SyncDirectory(const std::string& path) override { return target_.SyncDirectory(path); }
  std::unique_ptr<FileLock> LockCollection(const std::string& host_dir,
                                           const std::function<void()>& waiting,
                                           Status* why) override {
    return target_.LockCollection(host_dir, waiting, why);
  }
  std::unique_ptr<FileLock> LockCollectionWide(const std::wstring& host_dir,
                                               const std::function<void()>& waiting,
                                               Status* why) override {
    return target_.LockCollectionWide(host_dir, waiting, why);
  }
  bool CanonicalizePath(const std::string& path, std::string* out) override {
    return target_.CanonicalizePath(path, out);
  }
  std::size_t MaxPath() const override { return target_.MaxPath(); }
  std::string ExecutablePath() override { return target_.ExecutablePath(); }
  std::wstring WideExecutablePath() override { return target_.WideExecutablePath(); }
  std::unique_ptr<ReadableFile> OpenWideForRead(const std::wstring& system_path) override {
    return target_.OpenWideForRead(system_path);
  }
  bool ToLibraryPath(const std::string& system_path, std::string* library_path) override {
    return target_.ToLibraryPath(system_path, library_path);
  }
  std::string StripFileSpec(const std::string& path) override {
    return target_.StripFileSpec(path);
  }
  bool ToLocalFileTime(FileTime utc, FileTime* local) override {
    return target_.ToLocalFileTime(utc, local);
  }
  bool ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) override {
    return target_.ToDosDateTime(time, date, dos_time);
  }
  bool StartElevated(const std::wstring& file, const std::wstring& parameters,
                     std::unique_ptr<Process>* process) override {
    return target_.StartElevated(file, parameters, process);
  }
  std::wstring UserLocaleName() override { return target_.UserLocaleName(); }
  void* ExecutableExport(const char* name) override { return target_.ExecutableExport(name); }

 private:
  Env& target_;
};

// Forwards every operation to another Directory; tests override what they
// fault.
class DirectoryWrapper : public Directory {
 public:
  explicit DirectoryWrapper(std::unique_ptr<Directory> target) : target_(std::move(target)) {}
  Directory& target() { return *target_; }

  bool Next(FindDataW* data) override { return target_->Next(data); }
  bool Complete() const override { return target_->Complete(); }
  FileId Id() const override { return target_->Id(); }
  std::unique_ptr<Directory> OpenChild(const std::wstring& name) override {
    return target_->OpenChild(name);
  }
  std::unique_ptr<ReadableFile> OpenChildForRead(const std::wstring& name) override {
    return target_->OpenChildForRead(name);
  }
  bool RemoveChildFile(const std::wstring& name) override { return target_->RemoveChildFile(name); }
  bool RemoveChildFileIfArchived(const std::wstring& name, const FileStamps& archived) override {
    return target_->RemoveChildFileIfArchived(name, archived);
  }
  bool RemoveChildDirectory(const std::wstring& name) override {
    return target_->RemoveChildDirectory(name);
  }
  bool CloseListing() override { return target_->CloseListing(); }
  Status RestartListing() override { return target_->RestartListing(); }
  Status ExamineChild(const std::wstring& name, FindDataW* found, FileStamp* stamp) override {
    return target_->ExamineChild(name, found, stamp);
  }
  Status CreateChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    return target_->CreateChild(name, file);
  }
  Status RenameChild(const std::wstring& from, const std::wstring& to) override {
    return target_->RenameChild(from, to);
  }
  Status RemoveChildUnlessHeld(const std::wstring& name) override {
    return target_->RemoveChildUnlessHeld(name);
  }
  Status Sync(DirectorySync* done) override { return target_->Sync(done); }

 private:
  std::unique_ptr<Directory> target_;
};

}  // namespace platform
