#pragma once

#include <string>

namespace ambrel {

// One collection: consent, the script, the archive, the removal of the log
// folder. Returns the compact JSON report.
std::string RunStabilityLog();

// Runs `collection` so that no exception leaves it (one crossing into the
// host would end its process): what escapes gives the report of a
// collection that was not done (0x7001), or an empty text when not even
// that can be made.
std::string ReportWithoutExceptions(std::string (*collection)());

}  // namespace ambrel
