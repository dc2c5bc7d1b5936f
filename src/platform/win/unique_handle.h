// Owners of the Windows handles that the layer uses: each closes its handle
// when it goes, with the call that its kind needs.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::win {

// A handle of `Close`'s kind; `Invalid` marks none.
template <BOOL(WINAPI* Close)(HANDLE), HANDLE (*Invalid)()>
class UniqueHandleOf {
 public:
  UniqueHandleOf() = default;
  explicit UniqueHandleOf(HANDLE handle) : handle_(handle) {}
  ~UniqueHandleOf() { reset(); }
  UniqueHandleOf(UniqueHandleOf&& other) noexcept : handle_(other.release()) {}
  UniqueHandleOf& operator=(UniqueHandleOf&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandleOf(const UniqueHandleOf&) = delete;
  UniqueHandleOf& operator=(const UniqueHandleOf&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != Invalid() && handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, Invalid()); }
  // Closes the handle; true when there was none or the close succeeded.
  bool reset(HANDLE handle = Invalid()) {
    const bool closed = !valid() || Close(handle_) != 0;
    handle_ = handle;
    return closed;
  }

 private:
  HANDLE handle_ = Invalid();
};

inline HANDLE InvalidHandle() { return INVALID_HANDLE_VALUE; }

// A kernel object: file, process (CloseHandle).
using UniqueHandle = UniqueHandleOf<&CloseHandle, &InvalidHandle>;
// A file search (FindClose).
using UniqueFindHandle = UniqueHandleOf<&FindClose, &InvalidHandle>;

}  // namespace platform::win
