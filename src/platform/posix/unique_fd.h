// Owner of one POSIX file descriptor: closes it when it goes.
#pragma once

#include <unistd.h>

#include "common/scoped_generic.h"

namespace platform::posix {

struct FdTraits {
  static int InvalidValue() { return -1; }
  static bool IsValid(int fd) { return fd >= 0; }
  static bool Free(int fd) { return ::close(fd) == 0; }
};

using UniqueFd = common::ScopedGeneric<int, FdTraits>;

}  // namespace platform::posix
