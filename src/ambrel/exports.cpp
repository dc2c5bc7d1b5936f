// The library's one working export. It is a C name that returns a C++
// string: host and library share one standard library.
#include <string>

#include "ambrel/stability_log.h"
#include "collect/stability_log.h"
#include "export.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" AMBREL_API std::string StabilityLog() {
  return ambrel::ReportWithoutExceptions(&ambrel::RunStabilityLog);
}
