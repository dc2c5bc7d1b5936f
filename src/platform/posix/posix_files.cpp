// PLACEHOLDER: replaced by the file implementation.
#include "platform/posix/posix_env.h"
namespace platform::posix {
bool PosixEnv::RemoveFile(const std::string&) { return false; }
std::unique_ptr<ReadableFile> PosixEnv::OpenForRead(const std::string&) { return nullptr; }
std::unique_ptr<WritableFile> PosixEnv::CreateForWrite(const std::string&) { return nullptr; }
bool PosixEnv::RenameReplacing(const std::string&, const std::string&) { return false; }
}  // namespace platform::posix
