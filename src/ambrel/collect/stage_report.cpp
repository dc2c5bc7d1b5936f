#include "collect/stage_report.h"

#include <cstdint>

#include "collect/events.h"
#include "platform/env.h"

namespace ambrel {

StageReport::StageReport(CollectionStage* reached)
    : observer_(reinterpret_cast<StageObserverFunction>(
          platform::CurrentEnv().ExecutableExport(kStageObserverExport))),
      reached_(reached) {}

StageReport::~StageReport() { Enter(CollectionStage::kEnd); }

void StageReport::Enter(CollectionStage stage) const {
  if (reached_ != nullptr && stage != CollectionStage::kEnd) *reached_ = stage;
  events::Stage(static_cast<std::uint32_t>(stage));
  if (observer_ != nullptr) observer_(static_cast<std::uint32_t>(stage));
}

}  // namespace ambrel
