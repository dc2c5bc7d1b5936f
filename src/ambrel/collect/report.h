// The JSON report that every StabilityLog call returns.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ambrel {

// Result codes of one collection.
inline constexpr std::uint32_t kResultDone = 0;
inline constexpr std::uint32_t kResultNotAgreed = 0x7000;
inline constexpr std::uint32_t kResultNotStarted = 0x7001;
inline constexpr std::uint32_t kResultArchiveFailed = 0x7002;

// Begun before the consent dialog, completed once the result code is known.
class Report {
 public:
  Report();
  // Completes the document with the result code and returns its compact text.
  std::string Complete(std::uint32_t result_code);

 private:
  nlohmann::json document_;
  nlohmann::json check_items_;
  nlohmann::json base_infos_;
};

}  // namespace ambrel
