// PLACEHOLDER: replaced by the archive writer.
#include "ambrel/zip/ziphelper.h"
namespace ambrel {
ZipHelper& ZipHelper::AddDir(const char*, const char*) { return *this; }
ZipHelper& ZipHelper::AddFile(const char*, const char*) { return *this; }
bool ZipHelper::ToZip(const char*, bool*) { return false; }
std::uint32_t FileTime(const char*, std::uint32_t*) { return 0; }
}  // namespace ambrel
