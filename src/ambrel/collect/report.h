// The JSON report that every StabilityLog call returns.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ambrel/stability_log.h"

namespace ambrel {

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
