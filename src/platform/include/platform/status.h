// Why an operation of the platform layer failed: a portable kind, the
// system's own error code, the operation and the path it was given. A
// Status that holds no failure is ok.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

class Status {
 public:
  enum class Kind {
    kOk,
    kDiskFull,
    kFileTooLarge,
    kPermissionDenied,
    kReadOnlyVolume,
    kBusy,
    kNotFound,
    kExists,
    kNotADirectory,
    kIsALink,
    kOther,
    // A file that stays by the library's rule, not for a reason of the
    // system's: not the file archived, or not as it was archived.
    kNotArchived,
  };

  Status() = default;
  // `code` names the system's error ("ENOSPC", "ERROR_DISK_FULL"); empty
  // when the system gave none.
  Status(Kind kind, std::string code, std::string operation, std::string path)
      : kind_(kind),
        code_(std::move(code)),
        operation_(std::move(operation)),
        path_(std::move(path)) {}

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  const std::string& code() const { return code_; }
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  // "disk full (ENOSPC) writing D:\tool\log\Stabilitylog.zip.1a2b.tmp";
  // "ok" for a Status without a failure.
  std::string ToString() const;

 private:
  Kind kind_ = Kind::kOk;
  std::string code_;
  std::string operation_;
  std::string path_;
};

// What a kind is called in ToString(): "disk full", "permission denied".
const char* KindText(Status::Kind kind);

// The kind of an errno value (the C library's, on both systems).
Status::Kind KindOfErrno(int error);
// The failure of `operation` on `path` that the errno value `error` tells.
Status ErrnoStatus(int error, std::string operation, std::string path);

// The kind of a Windows system error code (GetLastError); Windows only.
Status::Kind KindOfWindowsError(std::uint32_t error);

}  // namespace platform
