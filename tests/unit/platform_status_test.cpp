// Why the platform layer's operations failed: the system's error codes
// sorted into kinds, the text that names them, and the reasons that the
// layer's operations return on both systems.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/env.h"
#include "platform/status.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace {

using ambrel::testing::kPosix;
using ambrel::testing::TempDir;
using platform::Status;
using Kind = platform::Status::Kind;

// Each row's code goes through KindOfErrno alone and then through ErrnoStatus, so a wrong mapping
// and a wrong text show up as separate failures. The text is the kind's phrase, the code's symbol
// in brackets, then the operation and the path as they were passed in. EIO has a symbol but no
// kind of its own, so it reads "failed (EIO)". 0x7654 has no symbol here, so its number is printed
// in decimal, 30292.
TEST(PlatformStatus, ErrnoValuesHaveTheirKindAndName) {
  const struct {
    int error;
    Kind kind;
    const char* text;
  } cases[] = {
      {ENOSPC, Kind::kDiskFull, "disk full (ENOSPC) writing D:\\x\\a.tmp"},
      {EFBIG, Kind::kFileTooLarge, "file too large (EFBIG) writing D:\\x\\a.tmp"},
      {EACCES, Kind::kPermissionDenied, "permission denied (EACCES) writing D:\\x\\a.tmp"},
      {EPERM, Kind::kPermissionDenied, "permission denied (EPERM) writing D:\\x\\a.tmp"},
      {EROFS, Kind::kReadOnlyVolume, "read-only volume (EROFS) writing D:\\x\\a.tmp"},
      {EBUSY, Kind::kBusy, "busy (EBUSY) writing D:\\x\\a.tmp"},
      {ENOENT, Kind::kNotFound, "not found (ENOENT) writing D:\\x\\a.tmp"},
      {EEXIST, Kind::kExists, "already exists (EEXIST) writing D:\\x\\a.tmp"},
      {ENOTDIR, Kind::kNotADirectory, "not a directory (ENOTDIR) writing D:\\x\\a.tmp"},
      {EIO, Kind::kOther, "failed (EIO) writing D:\\x\\a.tmp"},
      {0x7654, Kind::kOther, "failed (errno 30292) writing D:\\x\\a.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::KindOfErrno(c.error), c.kind) << c.text;
    const Status status = platform::ErrnoStatus(c.error, "writing", "D:\\x\\a.tmp");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.ToString(), c.text);
  }
  // A default-constructed Status is the success value; its text is just "ok", with no operation or
  // path.
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().ToString(), "ok");
}

#ifdef _WIN32
// Several system codes may share one kind: a missing file and a missing folder both give
// kNotFound, and a sharing and a lock violation both give kBusy. Only the kind is checked here,
// not the text.
TEST(PlatformStatus, WindowsErrorsHaveTheirKind) {
  const struct {
    DWORD error;
    Kind kind;
  } cases[] = {
      {ERROR_DISK_FULL, Kind::kDiskFull},           {ERROR_HANDLE_DISK_FULL, Kind::kDiskFull},
      {ERROR_FILE_TOO_LARGE, Kind::kFileTooLarge},  {ERROR_ACCESS_DENIED, Kind::kPermissionDenied},
      {ERROR_WRITE_PROTECT, Kind::kReadOnlyVolume}, {ERROR_SHARING_VIOLATION, Kind::kBusy},
      {ERROR_LOCK_VIOLATION, Kind::kBusy},          {ERROR_FILE_NOT_FOUND, Kind::kNotFound},
      {ERROR_PATH_NOT_FOUND, Kind::kNotFound},      {ERROR_FILE_EXISTS, Kind::kExists},
      {ERROR_ALREADY_EXISTS, Kind::kExists},        {ERROR_DIRECTORY, Kind::kNotADirectory},
      {ERROR_INVALID_FUNCTION, Kind::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::KindOfWindowsError(c.error), c.kind) << c.error;
  }
}
#endif

// Each operation that fails says why in the Status that it returns: the
// kind, the system's code (none where the layer's own rule refused), the
// operation and the path it was given, or the path of the entry in the
// directory's. One that succeeds returns an ok Status.
TEST(PlatformStatus, FailedOperationsReturnTheirReason) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("read-only.txt", "r");
  std::filesystem::permissions(dir.path() / "read-only.txt", std::filesystem::perms::owner_read);
  platform::Env& env = platform::CurrentEnv();
  const std::string folder = dir.str();
  const std::string missing = folder + "\\no-such-folder\\a.txt";
  const std::wstring wide_missing = std::filesystem::path(missing).wstring();
  std::unique_ptr<platform::Directory> directory;
  ASSERT_TRUE(env.OpenDirectory(std::filesystem::path(folder).wstring(), &directory).ok());

  platform::FindDataW examined;
  std::wstring name;
  std::unique_ptr<platform::ReadableFile> read;
  std::unique_ptr<platform::Directory> opened;
  std::unique_ptr<platform::WritableFile> written;
  const platform::FileStamps none;
  const struct {
    const char* what;
    Status status;
    Kind kind;
    const char* code;  // the POSIX one
    const char* operation;
    std::string path;
  } cases[] = {
      {"OpenParent", platform::OpenParent(wide_missing, &opened, &name), Kind::kNotFound, "ENOENT",
       "opening", folder + "\\no-such-folder"},
      {"OpenDirectory", env.OpenDirectory(wide_missing, &opened), Kind::kNotFound, "ENOENT",
       "opening", missing},
      {"RemoveChildFile", directory->RemoveChildFile(L"missing"), Kind::kNotFound, "ENOENT",
       "deleting", folder + "\\missing"},
      {"RemoveChildDirectory", directory->RemoveChildDirectory(L"missing"), Kind::kNotFound,
       "ENOENT", "removing", folder + "\\missing"},
      {"CreateChild", directory->CreateChild(L"a.txt", &written), Kind::kExists, "EEXIST",
       "creating", folder + "\\a.txt"},
      {"RenameChild", directory->RenameChild(L"read-only.txt", L"a.txt"), Kind::kExists, "EEXIST",
       "renaming", folder + "\\read-only.txt"},
      {"OpenChild", directory->OpenChild(L"missing", &opened), Kind::kNotFound, "ENOENT", "opening",
       folder + "\\missing"},
      {"OpenChildForRead", directory->OpenChildForRead(L"missing", &read), Kind::kNotFound,
       "ENOENT", "opening", folder + "\\missing"},
      {"ExamineChild", directory->ExamineChild(L"missing", &examined, nullptr), Kind::kNotFound,
       "ENOENT", "examining", folder + "\\missing"},
      {"RemoveChildFileIfArchived", directory->RemoveChildFileIfArchived(L"a.txt", none),
       Kind::kNotArchived, "", "deleting", folder + "\\a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.kind(), c.kind) << c.what << ": " << c.status.ToString();
    if constexpr (kPosix) {
      EXPECT_EQ(c.status.code(), c.code) << c.what;
    } else {
      // The system's own name of its error, where the system refused; which
      // one Windows and Wine give for a missing folder differs.
      EXPECT_EQ(c.status.code().rfind("ERROR_", 0) == 0, *c.code != '\0')
          << c.what << ": " << c.status.code();
    }
    EXPECT_EQ(c.status.operation(), c.operation) << c.what;
    EXPECT_EQ(c.status.path(), c.path) << c.what;
  }
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(written, nullptr);

  // The read-only file stays: the system's refusal on Windows, the layer's
  // own on POSIX, which keeps it as Windows does.
  const Status kept = directory->RemoveChildFile(L"read-only.txt");
  EXPECT_EQ(kept.kind(), Kind::kPermissionDenied) << kept.ToString();
  EXPECT_EQ(kept.operation(), "deleting");
  EXPECT_EQ(kept.path(), folder + "\\read-only.txt");

  EXPECT_TRUE(directory->OpenChildForRead(L"a.txt", &read).ok());
  EXPECT_NE(read, nullptr);
  EXPECT_TRUE(directory->RenameChild(L"a.txt", L"b.txt").ok());
}

}  // namespace
