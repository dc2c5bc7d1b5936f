// Makes the POSIX elevated start take another way to administrator rights
// for one scope; and, on every system, a start of scripts that asks no one.
#pragma once

#if !defined(_WIN32)
#include <utility>

#include "posix/posix_process.h"
#endif

namespace ambrel::testing {

#if defined(_WIN32)
// The shell's "runas" start asks no one under Wine: nothing to change.
class ScopedDirectStart {};
#else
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

// The elevated start runs scripts directly, as for an administrator,
// whoever runs the tests.
class ScopedDirectStart {
 private:
  ScopedElevation elevation_{{true, ""}};
};
#endif

}  // namespace ambrel::testing
