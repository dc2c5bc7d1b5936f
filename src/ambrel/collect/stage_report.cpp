#include "collect/stage_report.h"

#include <cstdint>

#include "collect/events.h"
#include "platform/env.h"

namespace ambrel {

StageReport::StageReport()
    : observer_(reinterpret_cast<StageObserverFunction>(
          platform::CurrentEnv().ExecutableExport(kStageObserverExport))) {}

StageReport::~StageReport() { Enter(CollectionStage::kEnd); }

void StageReport::Enter(CollectionStage stage) const {
  events::Stage(static_cast<std::uint32_t>(stage));
  if (observer_ != nullptr) observer_(static_cast<std::uint32_t>(stage));
}

}  // namespace ambrel
