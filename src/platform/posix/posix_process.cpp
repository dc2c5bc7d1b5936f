// PLACEHOLDER: replaced by the elevated start.
#include "platform/posix/posix_env.h"
namespace platform::posix {
bool PosixEnv::StartElevated(const std::wstring&, const std::wstring&, std::unique_ptr<Process>*) { return false; }
}  // namespace platform::posix
