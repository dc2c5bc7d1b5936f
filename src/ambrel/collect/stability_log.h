#pragma once

#include <string>

#include "ambrel/stability_log.h"

namespace ambrel {

// One collection: consent, the script, the archive, the removal of the log
// folder. Returns the compact JSON report. *reached (when given) is the
// last stage that began, as it begins (the end is not noted).
std::string RunStabilityLog(CollectionStage* reached = nullptr);

// Runs `collection` so that no exception leaves it (one crossing into the
// host would end its process): what escapes is logged in one line that
// names the stage it broke, and gives the report of that stage's failure:
// the archive's (0x7002) from the archive on, whose stage may have left
// the log folder unarchived, or a collection that was not done (0x7001)
// before it; an empty text when not even that can be made.
std::string ReportWithoutExceptions(std::string (*collection)(CollectionStage* reached));

}  // namespace ambrel
