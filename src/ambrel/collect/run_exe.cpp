// PLACEHOLDER: replaced by the script runner.
#include "ambrel/collect/run_exe.h"
namespace ambrel {
bool StartRunExe(const std::string&, const std::string&) { return false; }
}  // namespace ambrel
