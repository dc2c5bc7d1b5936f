// PLACEHOLDER: replaced by the directory-removal implementation.
#include "platform/posix/posix_env.h"
namespace platform::posix {
std::unique_ptr<Directory> PosixEnv::OpenDirectory(const std::wstring&) { return nullptr; }
bool PosixEnv::RemoveEmptyDirectory(const std::wstring&) { return false; }
}  // namespace platform::posix
