// Makes the POSIX elevated start take another way to administrator rights
// for one scope.
#pragma once

#include <utility>

#include "posix/posix_process.h"

namespace ambrel::testing {

class ScopedElevation {
 public:
  explicit ScopedElevation(platform::posix::Elevation elevation)
      : elevation_(std::move(elevation)) {
    platform::posix::SetElevationForTesting(&elevation_);
  }
  ~ScopedElevation() { platform::posix::SetElevationForTesting(nullptr); }
  ScopedElevation(const ScopedElevation&) = delete;
  ScopedElevation& operator=(const ScopedElevation&) = delete;

 private:
  platform::posix::Elevation elevation_;
};

}  // namespace ambrel::testing
