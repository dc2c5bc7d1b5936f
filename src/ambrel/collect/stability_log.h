#pragma once

#include <string>

namespace ambrel {

// One collection: consent, the script, the archive, the removal of the log
// folder. Returns the compact JSON report.
std::string RunStabilityLog();

}  // namespace ambrel
