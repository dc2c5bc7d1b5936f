// The walk on Windows: the first directory is opened by its path, every
// entry below it relative to its open directory's handle (NtCreateFile with
// RootDirectory) and as itself (FILE_OPEN_REPARSE_POINT), the listing is
// read from the directory's handle, and a file is deleted through the
// handle on which it was checked. A reparse point whose tag is a name
// surrogate (symbolic link, junction, mounted folder) is a link: it is
// neither entered nor read, and is removed as itself. Any other tag marks a
// file or folder with data of its own (deduplicated, compressed, a cloud
// placeholder): it is listed, read and deleted as the file that it is.

// <windows.h> first: the kernel's own header builds on it.
#include <windows.h>

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/ansi_text_win.h"
#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The sharing of a file that CreateChild made, and of the sweep's open.
constexpr ULONG kShareHeld = FILE_SHARE_READ | FILE_SHARE_DELETE;
// The sharing of a subdirectory opened for a removal's walk: reading and
// writing, not deletion, which a rename or move of it needs.
constexpr ULONG kShareHeldFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kSynchronous = FILE_SYNCHRONOUS_IO_NONALERT;
// The listing is read in blocks of this many bytes.
constexpr std::size_t kListingBlock = 65536;

// A name that stays inside its directory: no separator, not "." or "..".
bool IsChildName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/") == std::wstring::npos;
}

// Opens the entry `name` of the open directory `parent` as itself, with the
// disposition `disposition` (FILE_OPEN: only an existing entry) and the
// sharing `share`; *status (when given) holds the system's answer.
UniqueHandle OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access,
                          ULONG options, NTSTATUS* status = nullptr, ULONG disposition = FILE_OPEN,
                          ULONG share = kShareAll) {
  NTSTATUS ignored = 0;
  NTSTATUS& result = status != nullptr ? *status : ignored;
  result = static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  if (!IsChildName(name) || name.size() * sizeof(wchar_t) > 0xFFFE) return UniqueHandle();
  UNICODE_STRING object_name{};
  object_name.Buffer = const_cast<wchar_t*>(name.c_str());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = parent;
  attributes.ObjectName = &object_name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const ULONG file_attributes = disposition == FILE_OPEN ? 0 : FILE_ATTRIBUTE_NORMAL;
  result = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, file_attributes,
                          share, disposition, options | kSynchronous, nullptr, 0);
  if (result < 0) return UniqueHandle();
  return UniqueHandle(handle);
}

// Marks the open entry `handle` for deletion. POSIX semantics first (NTFS
// on Windows 10 1607 and later): the name goes at once, even while another
// process holds the file open, so that the folder that held it can be
// removed. Where the system has none (older systems, FAT, Wine 8) the
// classic disposition: the name stays until the last handle is closed.
bool Delete(HANDLE handle) {
  // FileDispositionInfoEx and its flags, as Windows 10 defines them; the
  // build targets an older system, whose headers lack them.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  DWORD flags = kDelete | kPosixSemantics;
  if (::SetFileInformationByHandle(handle, kDispositionInfoEx, &flags, sizeof flags) != 0) {
    return true;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The failure of `operation` on `path` that the kernel's `status` tells.
Status NtStatus(NTSTATUS status, const char* operation, const std::string& path) {
  return WindowsStatus(::RtlNtStatusToDosError(status), operation, path);
}

// Which file or directory an open handle is.
bool IdOf(HANDLE handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

class WinDirectory final : public Directory {
 public:
  WinDirectory(UniqueHandle handle, const FileId& id) : handle_(std::move(handle)), id_(id) {}

  // The directory open as `handle`; null when it is none, or a link.
  static std::unique_ptr<WinDirectory> Of(UniqueHandle handle) {
    DWORD attributes = 0;
    DWORD tag = 0;
    FileId id;
    if (!handle.valid() || !TagOf(handle.get(), &attributes, &tag) || !IdOf(handle.get(), &id) ||
        (KindOfTag(attributes, tag) & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (KindOfTag(attributes, tag) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return nullptr;
    }
    return std::make_unique<WinDirectory>(std::move(handle), id);
  }

  bool Next(FindDataW* data) override {
    if (at_ == kEnd && (ended_ || !ReadBlock())) return false;
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(block_.data() + at_);
    at_ = entry->NextEntryOffset == 0 ? kEnd : at_ + entry->NextEntryOffset;
    data->name.assign(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    // For a reparse point the listing gives its tag in place of the size of
    // its extended attributes.
    const DWORD tag =
        (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry->EaSize : 0;
    data->attributes = KindOfTag(entry->FileAttributes, tag);
    data->last_write = static_cast<FileTime>(entry->LastWriteTime.QuadPart);
    data->size = static_cast<std::uint64_t>(entry->EndOfFile.QuadPart);
    return true;
  }

  Status ListingStatus() const override { return listing_status_; }
  FileId Id() const override { return id_; }

  Status OpenChild(const std::wstring& name, std::unique_ptr<Directory>* child) override {
    return OpenSubdirectory(name, kShareAll, child);
  }
  Status OpenChildToEmpty(const std::wstring& name, std::unique_ptr<Directory>* child) override {
    // Without delete sharing: while it is open, nobody can rename it or
    // move it away, so what is removed in it is removed in place.
    return OpenSubdirectory(name, kShareHeldFolder, child);
  }

  Status OpenSubdirectory(const std::wstring& name, ULONG share,
                          std::unique_ptr<Directory>* child) {
    child->reset();
    NTSTATUS status = 0;
    UniqueHandle handle =
        OpenRelative(handle_.get(), name, kListAccess,
                     FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &status, FILE_OPEN, share);
    if (!handle.valid()) return NtStatus(status, "opening", Path(name));
    std::unique_ptr<WinDirectory> opened = Of(std::move(handle));
    if (opened == nullptr) return WindowsStatus(ERROR_DIRECTORY, "opening", Path(name));
    // A folder of another volume is not entered, even without a link to it.
    if (opened->id_.volume != id_.volume) {
      return WindowsStatus(ERROR_NOT_SAME_DEVICE, "opening", Path(name));
    }
    opened->set_path(path_ + L"\\" + name);
    *child = std::move(opened);
    return Status();
  }

  Status OpenChildForRead(const std::wstring& name, std::unique_ptr<ReadableFile>* file) override {
    file->reset();
    constexpr ACCESS_MASK kRead = GENERIC_READ;
    constexpr ULONG kFile = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
    NTSTATUS status = 0;
    UniqueHandle opened =
        OpenRelative(handle_.get(), name, kRead, kFile | FILE_OPEN_REPARSE_POINT, &status);
    if (!opened.valid()) return NtStatus(status, "opening", Path(name));
    DWORD attributes = 0;
    DWORD tag = 0;
    if (!TagOf(opened.get(), &attributes, &tag)) {
      return WindowsStatus(::GetLastError(), "opening", Path(name));
    }
    const DWORD kind = KindOfTag(attributes, tag);
    if ((kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return WindowsStatus(ERROR_CANT_ACCESS_FILE, "opening", Path(name));
    }
    if (tag != 0) {
      // A file with data behind its reparse point: read through the system's
      // filter, opened again without FILE_OPEN_REPARSE_POINT, and only if it
      // is still the same file.
      FileId checked;
      FileId reopened;
      UniqueHandle through = OpenRelative(handle_.get(), name, kRead, kFile, &status);
      if (!through.valid()) return NtStatus(status, "opening", Path(name));
      if (!IdOf(opened.get(), &checked) || !IdOf(through.get(), &reopened) || checked != reopened) {
        return WindowsStatus(ERROR_FILE_NOT_FOUND, "opening", Path(name));
      }
      opened = std::move(through);
    }
    if (::GetFileType(opened.get()) != FILE_TYPE_DISK) {
      return WindowsStatus(ERROR_CANT_ACCESS_FILE, "opening", Path(name));
    }
    *file = ReadableFileOf(std::move(opened));
    if (*file == nullptr) return ErrnoStatus(errno, "opening", Path(name));
    return Status();
  }

  Status RemoveChildFile(const std::wstring& name) override {
    return Remove(name, FILE_NON_DIRECTORY_FILE, nullptr);
  }

  Status RemoveChildFileIfArchived(const std::wstring& name, const FileStamps& archived) override {
    return Remove(name, FILE_NON_DIRECTORY_FILE, &archived);
  }

  Status RemoveChildDirectory(const std::wstring& name) override {
    // Only an empty directory, or a link as itself, can be deleted.
    return Remove(name, FILE_DIRECTORY_FILE, nullptr, kShareAll, "removing");
  }

  // The listing reads from the directory's own handle: it ends with
  // nothing to close.
  Status CloseListing() override { return Status(); }

  Status RestartListing() override {
    started_ = false;
    ended_ = false;
    listing_status_ = Status();
    at_ = kEnd;
    return Status();
  }

  Status ExamineChild(const std::wstring& name, FindDataW* found, FileStamp* stamp) override {
    NTSTATUS status = 0;
    const UniqueHandle entry =
        OpenRelative(handle_.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT, &status);
    if (!entry.valid()) return NtStatus(status, "examining", Path(name));
    DWORD attributes = 0;
    DWORD tag = 0;
    FileStamp now;
    DWORD ignored = 0;
    if (!TagOf(entry.get(), &attributes, &tag) || !StampOf(entry.get(), &now, &ignored)) {
      return WindowsStatus(::GetLastError(), "examining", Path(name));
    }
    *found = FindDataW{};
    found->name = name;
    found->attributes = KindOfTag(attributes, tag);
    found->last_write = now.last_write;
    found->size = (found->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : now.size;
    if (stamp != nullptr) *stamp = now;
    return Status();
  }

  Status CreateChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    // Shared for reading and for its own rename, not for writing: a sweep,
    // which opens without write sharing, cannot delete it while it is open.
    return Create(name, kShareHeld, file);
  }

  Status CreateHeldChild(const std::wstring& name, std::unique_ptr<WritableFile>* file) override {
    // Shared for reading only: while it is open, no other process can
    // delete, rename or write it, and IsHeld's open is refused.
    return Create(name, FILE_SHARE_READ, file);
  }

  Status IsHeld(const std::wstring& name, bool* held) override {
    *held = false;
    NTSTATUS status = 0;
    // A holder writes: an open that shares no writing is refused while it
    // is open.
    const UniqueHandle opened = OpenRelative(
        handle_.get(), name, GENERIC_READ, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
        &status, FILE_OPEN, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (opened.valid()) return Status();
    if (status == static_cast<NTSTATUS>(0xC0000043L)) {  // STATUS_SHARING_VIOLATION
      *held = true;
      return Status();
    }
    return NtStatus(status, "examining", Path(name));
  }

  Status RenameChild(const std::wstring& from, const std::wstring& to) override {
    NTSTATUS status = 0;
    const UniqueHandle entry =
        OpenRelative(handle_.get(), from, DELETE, FILE_OPEN_REPARSE_POINT, &status);
    if (!entry.valid()) return NtStatus(status, "renaming", Path(from));
    if (!IsChildName(to) || to.size() * sizeof(wchar_t) > 0xFFFE) {
      return WindowsStatus(ERROR_INVALID_NAME, "renaming", Path(from));
    }
    // The new name relative to this directory's handle, never replacing.
    std::vector<char> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) +
                             (to.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = handle_.get();
    info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    status = ::NtSetInformationFile(entry.get(), &io, info, static_cast<ULONG>(buffer.size()),
                                    FileRenameInformation);
    return status < 0 ? NtStatus(status, "renaming", Path(from)) : Status();
  }

  Status RemoveChildUnlessHeld(const std::wstring& name) override {
    // A run's open temporary shares no writing: this open, which shares no
    // writing either, fails on it, and it stays.
    return Remove(name, FILE_NON_DIRECTORY_FILE, nullptr, kShareHeld);
  }

  Status Sync(DirectorySync* done) override {
    // The directory itself, reopened for writing relative to its handle.
    UNICODE_STRING none{};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = handle_.get();
    attributes.ObjectName = &none;
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool flushed = false;
    if (::NtCreateFile(&handle, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io,
                       nullptr, 0, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE | kSynchronous,
                       nullptr, 0) >= 0) {
      const UniqueHandle opened(handle);
      flushed = ::FlushFileBuffers(opened.get()) != 0;
      const DWORD error = flushed ? ERROR_SUCCESS : ::GetLastError();
      // A flush that the file system does not do is no failure; one that it
      // tried and could not finish (an I/O error, a volume gone) is, as an
      // fsync error is on POSIX.
      if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
          error != ERROR_INVALID_PARAMETER) {
        if (done != nullptr) *done = DirectorySync::kNotFlushed;
        return WindowsStatus(error, "syncing", ansi_text::FromWide(path_.data(), path_.size()));
      }
    }
    // A file system that cannot flush a directory has the entries of
    // write-through moves on the disk already: no failure, but said.
    if (done != nullptr) *done = flushed ? DirectorySync::kFlushed : DirectorySync::kNotFlushed;
    return Status();
  }

  void set_path(std::wstring path) { path_ = std::move(path); }

 private:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

  bool ReadBlock() {
    if (block_.empty()) block_.resize(kListingBlock);
    const FILE_INFO_BY_HANDLE_CLASS kind =
        started_ ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
    started_ = true;
    if (::GetFileInformationByHandleEx(handle_.get(), kind, block_.data(),
                                       static_cast<DWORD>(block_.size())) == 0) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_NO_MORE_FILES) {
        listing_status_ =
            WindowsStatus(error, "listing", ansi_text::FromWide(path_.data(), path_.size()));
      }
      ended_ = true;
      return false;
    }
    at_ = 0;
    return true;
  }

  // Deletes the entry `name` through the handle on which it was checked: a
  // read-only file stays, and with `archived` only a regular file that it
  // holds as it is now goes (kNotArchived otherwise).
  Status Remove(const std::wstring& name, ULONG options, const FileStamps* archived,
                ULONG share = kShareAll, const char* operation = "deleting") {
    NTSTATUS opened = 0;
    UniqueHandle entry = OpenRelative(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES,
                                      options | FILE_OPEN_REPARSE_POINT, &opened, FILE_OPEN, share);
    if (!entry.valid()) return NtStatus(opened, operation, Path(name));
    DWORD attributes = 0;
    DWORD tag = 0;
    if (!TagOf(entry.get(), &attributes, &tag)) {
      return WindowsStatus(::GetLastError(), "examining", Path(name));
    }
    if ((options & FILE_NON_DIRECTORY_FILE) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Status(
          archived != nullptr ? Status::Kind::kNotArchived : Status::Kind::kPermissionDenied, "",
          "deleting", Path(name));
    }
    if (archived != nullptr) {
      FileStamp now;
      DWORD ignored = 0;
      if ((KindOfTag(attributes, tag) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          !StampOf(entry.get(), &now, &ignored) || !archived->Contains(now)) {
        // Not archived as it is: it stays, without a reason of the system's.
        return Status(Status::Kind::kNotArchived, "", "deleting", Path(name));
      }
    }
    FileId deleted;
    const bool directory = (options & FILE_DIRECTORY_FILE) != 0 &&
                           (KindOfTag(attributes, tag) & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (directory && !IdOf(entry.get(), &deleted)) {
      return WindowsStatus(::GetLastError(), "examining", Path(name));
    }
    if (!Delete(entry.get())) return WindowsStatus(::GetLastError(), operation, Path(name));
    if (!directory) return Status();
    // A directory that still holds entries stays whatever the disposition
    // said (Wine 10 takes the mark, and keeps the directory when the handle
    // closes). One that another handle holds open stays, empty, until that
    // handle closes (the classic disposition): that one is as good as gone.
    entry.reset();
    const std::unique_ptr<WinDirectory> still =
        Of(OpenRelative(handle_.get(), name, kListAccess, options | FILE_OPEN_REPARSE_POINT));
    if (still != nullptr && still->id_ == deleted && !still->Empty()) {
      return WindowsStatus(ERROR_DIR_NOT_EMPTY, operation, Path(name));
    }
    return Status();
  }

  // Creates the regular file `name` for writing, its handle shared as
  // `share` says.
  Status Create(const std::wstring& name, ULONG share, std::unique_ptr<WritableFile>* file) {
    file->reset();
    NTSTATUS status = 0;
    UniqueHandle created = OpenRelative(handle_.get(), name, GENERIC_READ | GENERIC_WRITE,
                                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &status,
                                        FILE_CREATE, share);
    if (!created.valid()) return NtStatus(status, "creating", Path(name));
    *file = WritableFileOf(std::move(created), Path(name));
    if (*file == nullptr) return WindowsStatus(ERROR_INVALID_HANDLE, "creating", Path(name));
    return Status();
  }

  // Whether the listing holds no entry but "." and "..".
  bool Empty() {
    FindDataW data;
    while (Next(&data)) {
      if (data.name != L"." && data.name != L"..") return false;
    }
    return true;
  }

  // The path of an entry in the library's narrow form, for reasons.
  std::string Path(const std::wstring& name) const {
    const std::wstring path = path_ + L"\\" + name;
    return ansi_text::FromWide(path.data(), path.size());
  }

  UniqueHandle handle_;
  FileId id_;
  std::wstring path_;  // the path it was opened under, for reasons
  std::vector<char> block_;
  std::size_t at_ = kEnd;  // the next entry in block_
  bool started_ = false;
  bool ended_ = false;
  Status listing_status_;
};

}  // namespace

bool TagOf(HANDLE handle, DWORD* attributes, DWORD* tag) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) == 0) {
    return false;
  }
  *attributes = info.FileAttributes;
  *tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
  return true;
}

DWORD KindOfTag(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return attributes;
  // A tag that the listing does not tell counts as a link.
  if (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag)) return attributes;
  return attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
}

Status WinEnv::OpenDirectory(const std::wstring& path, std::unique_ptr<Directory>* directory) {
  directory->reset();
  std::unique_ptr<WinDirectory> opened;
  // The last name is looked at too, beside the handle's own attributes:
  // Windows shows a link opened as itself on its handle, Wine only by name.
  if (NoLinkOnTheWay(path, true)) {
    opened = WinDirectory::Of(UniqueHandle(
        ::CreateFileW(path.c_str(), kListAccess, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  }
  if (opened == nullptr) {
    const DWORD error = ::GetLastError();  // before the path's conversion
    return WindowsStatus(error, "opening", NarrowName(path));
  }
  opened->set_path(path);
  *directory = std::move(opened);
  return Status();
}

}  // namespace platform::win
