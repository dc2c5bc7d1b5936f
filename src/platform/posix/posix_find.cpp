// PLACEHOLDER: replaced by the file-listing implementation.
#include "platform/posix/posix_env.h"
namespace platform::posix {
std::unique_ptr<Finder> PosixEnv::FindFirst(const std::string&, FindData*) { return nullptr; }
}  // namespace platform::posix
