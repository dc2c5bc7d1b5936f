/*
 * Builds the report in two steps: the constructor sets the fixed fields, and Complete adds the
 * outcome and serializes it.
 */
#include "collect/report.h"

#include "imported/suite.h"

namespace ambrel {

Report::Report() {
  document_["class"] = "StabilityLog";
  document_["className"] = WideToUtf8(AnsiToWide("Ambrel"));
  check_items_ = nlohmann::json::array();
  // A default json value is null; this makes the untouched list print as [].
  base_infos_ = nlohmann::json::array();
}

std::string Report::Complete(std::uint32_t result_code) {
  const bool done = result_code == kResultDone;
  nlohmann::json item;
  item["itemName"] = "{ICON_REPAIR}";
  item["itemValue"] = done;
  item["errorCode"] = result_code;
  check_items_.emplace_back(item);
  document_["checkResult"] = done;
  document_["errorCode"] = result_code;
  document_["checkItems"] = check_items_;
  document_["baseInfos"] = base_infos_;
  return document_.dump();
}

}  // namespace ambrel
