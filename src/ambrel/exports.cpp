// The library's one working export.
#include <string>

#include "ambrel/collect/stability_log.h"
#include "ambrel/export.h"

extern "C" AMBREL_API std::string StabilityLog() { return ambrel::RunStabilityLog(); }
