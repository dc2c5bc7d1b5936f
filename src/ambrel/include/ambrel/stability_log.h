// What a host needs of the library: the export's name and type, and the
// result codes that its report carries.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel {

// The export: a C name, no parameters, the compact JSON report by value.
inline constexpr char kStabilityLogExport[] = "StabilityLog";
using StabilityLogFunction = std::string (*)();

// Result codes of one collection ("errorCode" of the report).
inline constexpr std::uint32_t kResultDone = 0;
inline constexpr std::uint32_t kResultNotAgreed = 0x7000;
inline constexpr std::uint32_t kResultNotStarted = 0x7001;
inline constexpr std::uint32_t kResultArchiveFailed = 0x7002;

}  // namespace ambrel
