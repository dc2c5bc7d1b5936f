// The services of the operating system that the library uses: file
// enumeration and lookup, reading and writing files, deletion, path
// handling, local DOS times, the elevated start of a process and the user's
// locale. One interface, one implementation per system (posix/, win/).
//
// The library reaches the layer only through CurrentEnv(). Tests point it at
// a wrapper of their own (EnvWrapper) to inject faults.
//
// Paths are Windows-style narrow strings ("D:\tool\log") or wide strings; an
// implementation maps them to its system at the boundary. This header must
// not include <windows.h>: its macros rename functions such as DeleteFile,
// so no operation here bears the name of a Windows API function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A Windows FILETIME: 100-nanosecond ticks since 1601-01-01 00:00 UTC.
using FileTime = std::uint64_t;

// File attribute bits, with their Windows values.
enum Attribute : std::uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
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
};
using FindData = BasicFindData<char>;
using FindDataW = BasicFindData<wchar_t>;

// An open listing or lookup (FindFirstFileA .. FindClose). The destructor
// closes it when Close() was not called.
class Finder {
 public:
  virtual ~Finder() = default;
  // The next entry; false at the end of the listing or on an error.
  virtual bool Next(FindData* data) = 0;
  // Closes the listing; false when that failed. Later calls do nothing.
  virtual bool Close() = 0;
};

// An open directory that is being emptied. Entries are named relative to it,
// so a directory that is swapped for a link while the walk goes on is never
// followed. The destructor closes the listing.
class Directory {
 public:
  virtual ~Directory() = default;
  // The next entry, "." and ".." included; false at the end or on an error.
  virtual bool Next(FindDataW* data) = 0;
  // Opens the subdirectory `name` for listing, never through a link; null
  // when it cannot be listed.
  virtual std::unique_ptr<Directory> OpenChild(const std::wstring& name) = 0;
  // Deletes the file (or file link) `name`; a read-only file stays.
  virtual bool RemoveChildFile(const std::wstring& name) = 0;
  // Removes the empty directory, or the directory link, `name`.
  virtual bool RemoveChildDirectory(const std::wstring& name) = 0;
};

// A file open for reading raw bytes (fopen "rb", fread, feof, fclose).
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes; fewer only at the end of the file or on an error.
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;
  // True once a read has met the end of the file.
  virtual bool AtEnd() const = 0;
  // The size of the file when it was opened.
  virtual std::uint64_t Size() const = 0;
  virtual bool Close() = 0;
};

// A file open for writing, created or truncated, with seeking (the file
// functions of the zip writer).
class WritableFile {
 public:
  enum class Origin { kBegin, kCurrent, kEnd };
  virtual ~WritableFile() = default;
  // Writes n bytes; returns how many were written.
  virtual std::size_t Write(const void* data, std::size_t n) = 0;
  virtual std::size_t Read(void* buffer, std::size_t n) = 0;
  virtual bool Seek(std::int64_t offset, Origin origin) = 0;
  virtual std::int64_t Tell() = 0;  // -1 on error
  virtual bool Close() = 0;
  virtual bool HasError() const = 0;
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

  // Lists the entries that match `pattern` (a directory followed by "\*.*"
  // lists every entry) or looks up one file. Null when nothing matches or
  // the directory cannot be read; otherwise *first holds the first entry.
  virtual std::unique_ptr<Finder> FindFirst(const std::string& pattern, FindData* first) = 0;
  // Opens the directory `path` for emptying; null when it cannot be listed.
  virtual std::unique_ptr<Directory> OpenDirectory(const std::wstring& path) = 0;
  // Removes an empty directory.
  virtual bool RemoveEmptyDirectory(const std::wstring& path) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;

  // Opens a regular file for reading; never blocks. Null for anything else.
  virtual std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) = 0;
  virtual std::unique_ptr<WritableFile> CreateForWrite(const std::string& path) = 0;
  // Renames `from` to `to`, replacing a file at `to`.
  virtual bool RenameReplacing(const std::string& from, const std::string& to) = 0;

  // Removes "." and ".." components lexically; false when it cannot.
  virtual bool CanonicalizePath(const std::string& path, std::string* out) = 0;
  // The longest path the system's file services take.
  virtual std::size_t MaxPath() const = 0;
  // The executable file of the process; empty when it cannot be read.
  virtual std::string ExecutablePath() = 0;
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
};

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
  std::unique_ptr<Directory> OpenDirectory(const std::wstring& path) override {
    return target_.OpenDirectory(path);
  }
  bool RemoveEmptyDirectory(const std::wstring& path) override {
    return target_.RemoveEmptyDirectory(path);
  }
  bool RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path) override {
    return target_.OpenForRead(path);
  }
  std::unique_ptr<WritableFile> CreateForWrite(const std::string& path) override {
    return target_.CreateForWrite(path);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return target_.RenameReplacing(from, to);
  }
  bool CanonicalizePath(const std::string& path, std::string* out) override {
    return target_.CanonicalizePath(path, out);
  }
  std::size_t MaxPath() const override { return target_.MaxPath(); }
  std::string ExecutablePath() override { return target_.ExecutablePath(); }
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

 private:
  Env& target_;
};

}  // namespace platform
