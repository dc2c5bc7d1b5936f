#include "platform/status.h"

#include <cerrno>
#include <iterator>

namespace platform {
namespace {

struct ErrnoKind {
  int error;
  const char* name;
  Status::Kind kind;
};

// The errno values that the file operations give for a reason a person
// can act on; any other is kOther under its number.
constexpr ErrnoKind kErrnoKinds[] = {
    {ENOSPC, "ENOSPC", Status::Kind::kDiskFull},
#ifdef EDQUOT
    {EDQUOT, "EDQUOT", Status::Kind::kDiskFull},
#endif
    {EFBIG, "EFBIG", Status::Kind::kFileTooLarge},
    {EACCES, "EACCES", Status::Kind::kPermissionDenied},
    {EPERM, "EPERM", Status::Kind::kPermissionDenied},
    {EROFS, "EROFS", Status::Kind::kReadOnlyVolume},
    {EBUSY, "EBUSY", Status::Kind::kBusy},
#ifdef ETXTBSY
    {ETXTBSY, "ETXTBSY", Status::Kind::kBusy},
#endif
    {ENOENT, "ENOENT", Status::Kind::kNotFound},
    {EEXIST, "EEXIST", Status::Kind::kExists},
    {ENOTDIR, "ENOTDIR", Status::Kind::kNotADirectory},
#ifdef ELOOP
    {ELOOP, "ELOOP", Status::Kind::kIsALink},
#endif
    {EIO, "EIO", Status::Kind::kOther},
    {EXDEV, "EXDEV", Status::Kind::kOther},
    {EINVAL, "EINVAL", Status::Kind::kOther},
};

// The first match wins, should two names share a number on some system. Null means the number is
// not in the table.
const ErrnoKind* FindErrno(int error) {
  for (const ErrnoKind& known : kErrnoKinds) {
    if (known.error == error) return &known;
  }
  return nullptr;
}

}  // namespace

const char* KindText(Status::Kind kind) {
  switch (kind) {
    case Status::Kind::kOk:
      return "ok";
    case Status::Kind::kDiskFull:
      return "disk full";
    case Status::Kind::kFileTooLarge:
      return "file too large";
    case Status::Kind::kPermissionDenied:
      return "permission denied";
    case Status::Kind::kReadOnlyVolume:
      return "read-only volume";
    case Status::Kind::kBusy:
      return "busy";
    case Status::Kind::kNotFound:
      return "not found";
    case Status::Kind::kExists:
      return "already exists";
    case Status::Kind::kNotADirectory:
      return "not a directory";
    case Status::Kind::kIsALink:
      return "a link";
    case Status::Kind::kNotArchived:
      return "not the file archived";
    case Status::Kind::kOther:
      break;
  }
  return "failed";
}

// Empty parts are left out along with their space: ENOSPC, "writing" and "a.zip" give "disk full
// (ENOSPC) writing a.zip".
std::string Status::ToString() const {
  if (ok()) return KindText(kind_);
  std::string text = KindText(kind_);
  if (!code_.empty()) text += " (" + code_ + ")";
  if (!operation_.empty()) text += " " + operation_;
  if (!path_.empty()) text += " " + path_;
  return text;
}

Status::Kind KindOfErrno(int error) {
  const ErrnoKind* known = FindErrno(error);
  return known != nullptr ? known->kind : Status::Kind::kOther;
}

Status ErrnoStatus(int error, std::string operation, std::string path) {
  const ErrnoKind* known = FindErrno(error);
  // An unlisted 9999 becomes "errno 9999" under kOther, whereas EIO, also kOther, keeps its name.
  std::string code = known != nullptr ? known->name : "errno " + std::to_string(error);
  return Status(KindOfErrno(error), std::move(code), std::move(operation), std::move(path));
}

}  // namespace platform
