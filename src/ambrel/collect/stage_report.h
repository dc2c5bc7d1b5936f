// Tells the host where a collection is, when the host's executable asks to
// be told (ambrel::kStageObserverExport); tells nobody otherwise.
#pragma once

#include "ambrel/stability_log.h"

namespace ambrel {

class StageReport {
 public:
  // Looks the host's observer up; each stage but the end is noted in
  // *reached (when given) as it begins.
  explicit StageReport(CollectionStage* reached = nullptr);
  // The collection is over: kEnd.
  ~StageReport();
  StageReport(const StageReport&) = delete;
  StageReport& operator=(const StageReport&) = delete;

  // `stage` begins now.
  void Enter(CollectionStage stage) const;

 private:
  StageObserverFunction observer_;
  CollectionStage* reached_;
};

}  // namespace ambrel
