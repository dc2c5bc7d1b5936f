/*
 * Forwards stage numbers to a function looked up once, at construction; the destructor sends kEnd,
 * so early returns in the owning scope report it too.
 */
#include "collect/stage_report.h"

#include <cstdint>

#include "platform/env.h"

namespace ambrel {

StageReport::StageReport()
    : observer_(reinterpret_cast<StageObserverFunction>(
          platform::CurrentEnv().ExecutableExport(kStageObserverExport))) {}

StageReport::~StageReport() { Enter(CollectionStage::kEnd); }

void StageReport::Enter(CollectionStage stage) const {
  if (observer_ != nullptr) observer_(static_cast<std::uint32_t>(stage));
}

}  // namespace ambrel
