// Why the platform layer's operations failed: the system's error codes
// sorted into kinds, the text that names them, and the reasons that the
// layer sets on both systems.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/env.h"
#include "platform/status.h"
#include "support/temp_dir.h"

namespace {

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

// A reason is set only by a failure, and stays until the next one or a
// clear; an operation that succeeds leaves it.
TEST(PlatformStatus, FailedOperationsSetTheirReason) {
  TempDir dir;
  platform::Env& env = platform::CurrentEnv();
  const std::string file = dir.str() + "\\a.txt";
  const std::string missing = dir.str() + "\\no-such-folder\\a.txt";
  // Success does not reset the reason, so one left by earlier work in this process would make the
  // ok() check below fail.
  platform::ClearLastFailure();
  // The returned handle is dropped at the end of the statement but the file stays, and its taken
  // name is what makes the second creation fail.
  ASSERT_NE(env.CreateNewForWrite(file), nullptr);
  EXPECT_TRUE(platform::LastFailure().ok());

  EXPECT_EQ(env.CreateNewForWrite(file), nullptr);
  Status reason = platform::LastFailure();
  EXPECT_EQ(reason.kind(), Kind::kExists) << reason.ToString();
  EXPECT_EQ(reason.operation(), "creating");
  EXPECT_EQ(reason.path(), file);

  // Each operation on a name in a folder that does not exist, with the
  // reason of its own failure.
  const struct {
    const char* operation;
    // Returns true when the operation failed, which puts the calls that return a null pointer and
    // those that return false on one footing. Only the rename uses `other`, as its target.
    bool (*fails)(platform::Env& e, const std::string& to, const std::string& other);
  } cases[] = {
      {"creating", [](platform::Env& e, const std::string& to,
                      const std::string&) { return e.CreateNewForWrite(to) == nullptr; }},
      {"opening", [](platform::Env& e, const std::string& to,
                     const std::string&) { return e.OpenForRead(to) == nullptr; }},
      {"deleting", [](platform::Env& e, const std::string& to,
                      const std::string&) { return !e.RemoveFile(to); }},
      {"renaming", [](platform::Env& e, const std::string& to,
                      const std::string& other) { return !e.RenameReplacing(to, other); }},
  };
  for (const auto& c : cases) {
    // Every row expects the same kind and path, so a reason left by the row before would pass two
    // of the three checks below.
    platform::ClearLastFailure();
    EXPECT_TRUE(c.fails(env, missing, file)) << c.operation;
    reason = platform::LastFailure();
    EXPECT_EQ(reason.kind(), Kind::kNotFound) << reason.ToString();
    EXPECT_EQ(reason.operation(), c.operation);
    // For the rename this means that the reason names the source, not the target.
    EXPECT_EQ(reason.path(), missing);
  }

  // A success keeps the reason; a clear ends it.
  ASSERT_NE(env.OpenForRead(file), nullptr);
  // The rename is the table's last row, so its failure is the one still held; a new last row
  // changes the word expected here.
  EXPECT_EQ(platform::LastFailure().operation(), "renaming");
  platform::ClearLastFailure();
  EXPECT_TRUE(platform::LastFailure().ok());
}

}  // namespace
