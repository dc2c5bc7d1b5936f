// The POSIX implementation of the platform layer. It gives the library
// Windows semantics: backslashes in paths are mapped to slashes at the
// boundary to the system, "*.*" lists every entry, a file without its
// owner's write bit counts as read-only. No path is resolved through a
// symbolic link below the host folder (no_follow.h).
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/env.h"
#include "posix/no_follow.h"

namespace platform::posix {

// A library path as the system names it: every backslash becomes a slash.
std::string SystemPath(const std::string& path);
std::string SystemPath(const std::wstring& path);
// A system name (bytes) as the library's wide text, and back: UTF-8, with
// each byte that is no UTF-8 carried as U+DC80..U+DCFF (common/wide_text.h).
std::wstring WideName(const std::string& name);
std::string NarrowName(const std::wstring& name);
// The Windows locale name ("zh-CN") for a POSIX locale setting such as
// "zh_CN.UTF-8@euro": the part before the codeset and the modifier, with
// '-' for '_'. Empty for "C" and "POSIX", with or without a codeset.
std::wstring LocaleNameFromSetting(const std::string& setting);

// The Windows attributes, time and size of the entry `name` of the
// directory `dir_fd` (AT_FDCWD for a path): those of a link itself, with the
// kind of its target. False when the entry cannot be examined (gone, or no
// search right); *data keeps its name either way.
template <class Char>
bool ExamineEntry(int dir_fd, const char* name, BasicFindData<Char>* data);
// The same for an entry that a listing of `dir_fd` gave. One that cannot be
// examined (no search right, or just removed) is shown as the listing tells
// it, without time or size, so that it is not lost silently.
template <class Char>
void ExamineListedEntry(int dir_fd, const ListedEntry& entry, BasicFindData<Char>* data);
// The kind of an entry that a listing of `dir_fd` gave, from the listing's
// own type where it has one (a directory, a regular file, a device), so
// that such an entry costs no lookup; its time, size and read-only bit are
// then 0. A link (for the kind of its target) and an entry of a file system
// that gives no types are examined as ExamineListedEntry does.
template <class Char>
void KindOfListedEntry(int dir_fd, const ListedEntry& entry, BasicFindData<Char>* data);
FileTime ToFileTime(const struct timespec& ts);
// The stamp of the file that `st` describes.
FileStamp StampOf(const struct stat& st);
FileStamp StampOf(const struct statx& st);
// The regular file open as `fd`, whose stamp at the open is `stamp`, for
// reading no further than that stamp's size.
std::unique_ptr<ReadableFile> ReadableFileOf(UniqueFd fd, const FileStamp& stamp);
// Creates the regular file `name` of `dir_fd` as Directory::CreateChild
// does, named `path` in its reasons; with `hold`, locked (flock) while open;
// with `readable`, readable by every account too (Directory::CreateHeldChild).
Status CreateFileAt(int dir_fd, const std::string& name, const std::string& path, bool hold,
                    std::unique_ptr<WritableFile>* file, bool readable = false);
class PosixEnv final : public Env {
 public:
  std::string ExecutablePath() override;
  std::wstring WideExecutablePath() override;
  bool ToLibraryPath(const std::string& system_path, std::string* library_path) override;
  std::string StripFileSpec(const std::string& path) override;
  bool CanonicalizePath(const std::string& path, std::string* out) override;
  std::size_t MaxPath() const override;
  std::string NarrowName(const std::wstring& name) override;
  Status OpenDirectory(const std::wstring& path, std::unique_ptr<Directory>* directory) override;
  Status LockCollection(const Directory& host_dir, const std::function<void()>& waiting,
                        std::unique_ptr<FileLock>* lock) override;
  Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                       std::unique_ptr<Process>* process) override;
  Status CheckOnlyAdministratorsChange(const std::wstring& file) override;
  std::string OtherAccountOwning(const std::wstring& path) override;
  void* ExecutableExport(const char* name) override;
  std::wstring UserLocaleName() override;
  bool ToLocalFileTime(FileTime utc, FileTime* local) override;
  bool ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) override;
};

}  // namespace platform::posix
