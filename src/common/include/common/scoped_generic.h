// The one owner of every handle kind of every layer, in the manner of Chromium's
// ScopedGeneric: it holds one value of a handle kind and releases it with
// that kind's call when it goes. `Traits` gives the kind:
//   static T InvalidValue();       the value that holds nothing
//   static bool IsValid(T value);  whether `value` holds a handle
//   static bool Free(T value);     releases it; false when that failed
#pragma once

#include <utility>

namespace common {

template <class T, class Traits>
class ScopedGeneric {
 public:
  ScopedGeneric() = default;
  explicit ScopedGeneric(T value) : value_(value) {}
  ~ScopedGeneric() { reset(); }
  ScopedGeneric(ScopedGeneric&& other) noexcept : value_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;

  T get() const { return value_; }
  bool valid() const { return Traits::IsValid(value_); }
  // Gives the handle up without releasing it.
  T release() { return std::exchange(value_, Traits::InvalidValue()); }
  // Releases the handle held, and holds `value`; true when there was none
  // or its release succeeded.
  bool reset(T value = Traits::InvalidValue()) {
    const bool freed = !valid() || Traits::Free(value_);
    value_ = value;
    return freed;
  }

 private:
  T value_ = Traits::InvalidValue();
};

}  // namespace common
