// The services of the operating system that the library uses besides its
// file operations (platform/directory.h): the host folder and its paths,
// the lock of a collection, the elevated start of a process, the user's
// locale and local DOS times. One interface, one implementation per system
// (src/platform/posix/, src/platform/win/), which the build chooses. Files
// are reached one way only: the host folder is opened by its path
// (OpenDirectory), and every file operation goes relative to an open
// directory, with the guarantees that platform/directory.h states once.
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
// An operation that can fail for a reason of the system's returns a Status
// that says why; the conversions of paths and times, which only compute,
// answer true or false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/directory.h"
#include "platform/status.h"

namespace platform {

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

  // The host folder and its paths.

  // The executable file of the process as the system names it; empty when
  // it cannot be read.
  virtual std::string ExecutablePath() = 0;
  // The same in wide text, which names any folder on Windows (the narrow
  // form loses what the ANSI code page lacks).
  virtual std::wstring WideExecutablePath() = 0;
  // `system_path` in the library's path form; false when that form cannot
  // name it without naming another file (on POSIX: it holds a backslash,
  // which the form takes for a separator).
  virtual bool ToLibraryPath(const std::string& system_path, std::string* library_path) = 0;
  // Drops the last path element and its separator; a root keeps its own.
  virtual std::string StripFileSpec(const std::string& path) = 0;
  // Removes "." and ".." components lexically; false when it cannot.
  virtual bool CanonicalizePath(const std::string& path, std::string* out) = 0;
  // The longest path the system's file services take.
  virtual std::size_t MaxPath() const = 0;
  // The name of a listed entry in the library's narrow form (on Windows the
  // ANSI code page, where a character that it lacks becomes '?').
  virtual std::string NarrowName(const std::wstring& name) = 0;

  // The host folder, opened by its path.

  // Opens the directory `path` in *directory: the one entry point by a
  // path, for the host folder (and, for the by-path adapters of the
  // library, the folder that holds an entry: OpenParent). Every file
  // operation then goes relative to the open directory (directory.h).
  virtual Status OpenDirectory(const std::wstring& path, std::unique_ptr<Directory>* directory) = 0;

  // The lock of a collection.

  // Waits until this process holds in *lock the lock that serialises its
  // account's collections in the open host folder `host_dir`, named by its
  // identity (Directory::Id), so that the folder the collection opened is
  // the one locked. It needs nothing in or below the host folder, and no
  // other account can take it or hold it, so two accounts never wait for
  // each other. `waiting` is called once, before the wait, only when
  // another collection holds it. Not ok when it cannot be had; the caller
  // then goes on without it.
  // POSIX: a file named by the host folder's device and inode, locked with
  // flock, in a directory that only the account can write: for root
  // /run/ambrel (made 0700), otherwise the folder ambrel (made 0700) in
  // $XDG_RUNTIME_DIR or else in /run/user/<uid>, each taken only when it is
  // no link, is owned by the user and has the mode 0700; the reason says
  // why each place was refused. Windows: a mutex of the logon session's
  // namespace (Local\) named by the host folder's volume and file index,
  // waited for only when this account's token owns it. A program of the
  // same user in the same session can take or hold it and so make that
  // user's collections wait (it can do whatever the user can already); two
  // logons of one machine (two signed-in users, a remote desktop) each have
  // their own namespace and are not serialised.
  virtual Status LockCollection(const Directory& host_dir, const std::function<void()>& waiting,
                                std::unique_ptr<FileLock>* lock) = 0;

  // The elevated start.

  // Starts `file` with administrator rights and no window, with the
  // parameters as one command line; *process then holds the process, or
  // null when none was handed back.
  virtual Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                               std::unique_ptr<Process>* process) = 0;
  // Whether only administrators can change what StartElevated would run
  // for `file`: the file and every folder on its path. Not ok, naming the
  // first file or folder that another account can write and who that is,
  // when some can, or when a link lies on the path. POSIX: each is owned by
  // root (or by the account that the start runs as, when it runs without
  // elevation) and writable by no group but root's and by no one else, but
  // for a sticky folder (/tmp) over an entry of such an owner. Windows:
  // each entry's owner and access list, read by a handle that follows no
  // reparse point: the host folder, the folders of res/ and the file may
  // be owned, written, added to, deleted, renamed or re-owned by
  // Administrators, SYSTEM and TrustedInstaller alone; a folder above the
  // host folder may be deleted, renamed or re-owned, or emptied, by them
  // alone; a link or junction on the way is refused (access_rule.h, and
  // win/win_admin_only.cpp for what Wine shows).
  virtual Status CheckOnlyAdministratorsChange(const std::wstring& file) = 0;
  // The account that owns `path` (never followed through a link) when that
  // is neither this process's account nor an administrator: POSIX "uid
  // 1001 (name)", Windows "PC\bob (S-1-5-21-...)"; empty otherwise, or
  // when it cannot be told.
  virtual std::string OtherAccountOwning(const std::wstring& path) = 0;
  // The function that the process's executable exports under `name`; null
  // when it exports none.
  virtual void* ExecutableExport(const char* name) = 0;

  // Locale and time.

  // The user's locale name in the Windows form ("zh-CN"); empty when unset.
  virtual std::wstring UserLocaleName() = 0;
  // UTC to local time, with the offset in force now.
  virtual bool ToLocalFileTime(FileTime utc, FileTime* local) = 0;
  // To the MS-DOS date and time words; false outside 1980..2107.
  virtual bool ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) = 0;
};

// The implementation for this system; lives for the whole process.
Env& DefaultEnv();
// What the library uses: DefaultEnv(), unless a test set another.
Env& CurrentEnv();
// Points CurrentEnv() at `env`; null restores DefaultEnv().
void SetEnvForTesting(Env* env);

// Opens the folder that holds the entry `path` names (CurrentEnv()'s
// OpenDirectory of all but the last component; "." for a bare name) in
// *folder, and gives that component in *name: the one way from a path to an
// entry, which the library's by-path entry points take before they go on
// relative to the folder. kNotFound when `path` names no entry (empty, or
// ending in a separator, "." or "..").
Status OpenParent(const std::wstring& path, std::unique_ptr<Directory>* folder, std::wstring* name);

// Forwards every operation to another Env; tests override what they fault.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  std::string ExecutablePath() override { return target_.ExecutablePath(); }
  std::wstring WideExecutablePath() override { return target_.WideExecutablePath(); }
  bool ToLibraryPath(const std::string& system_path, std::string* library_path) override {
    return target_.ToLibraryPath(system_path, library_path);
  }
  std::string StripFileSpec(const std::string& path) override {
    return target_.StripFileSpec(path);
  }
  bool CanonicalizePath(const std::string& path, std::string* out) override {
    return target_.CanonicalizePath(path, out);
  }
  std::size_t MaxPath() const override { return target_.MaxPath(); }
  std::string NarrowName(const std::wstring& name) override { return target_.NarrowName(name); }
  Status OpenDirectory(const std::wstring& path, std::unique_ptr<Directory>* directory) override {
    return target_.OpenDirectory(path, directory);
  }
  Status LockCollection(const Directory& host_dir, const std::function<void()>& waiting,
                        std::unique_ptr<FileLock>* lock) override {
    return target_.LockCollection(host_dir, waiting, lock);
  }
  Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                       std::unique_ptr<Process>* process) override {
    return target_.StartElevated(file, parameters, process);
  }
  Status CheckOnlyAdministratorsChange(const std::wstring& file) override {
    return target_.CheckOnlyAdministratorsChange(file);
  }
  std::string OtherAccountOwning(const std::wstring& path) override {
    return target_.OtherAccountOwning(path);
  }
  void* ExecutableExport(const char* name) override { return target_.ExecutableExport(name); }
  std::wstring UserLocaleName() override { return target_.UserLocaleName(); }
  bool ToLocalFileTime(FileTime utc, FileTime* local) override {
    return target_.ToLocalFileTime(utc, local);
  }
  bool ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) override {
    return target_.ToDosDateTime(time, date, dos_time);
  }

 private:
  Env& target_;
};

}  // namespace platform
