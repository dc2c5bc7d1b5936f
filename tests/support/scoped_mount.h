// A file system mounted on a folder for one scope (POSIX, as root); `error`
// tells why not.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace ambrel::testing {

class ScopedMount {
 public:
  ScopedMount(const char* source, const std::filesystem::path& target, const char* type,
              unsigned long flags)
      : target_(target) {
    if (::mount(source, target.c_str(), type, flags, nullptr) == 0) {
      mounted_ = true;
    } else {
      error = std::strerror(errno);
    }
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mounted() const { return mounted_; }
  std::string error;

 private:
  std::filesystem::path target_;
  bool mounted_ = false;
};

}  // namespace ambrel::testing
