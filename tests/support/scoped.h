// Settings that a test changes for one scope and puts back afterwards, and
// calendar times for the time tests.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/env.h"

namespace ambrel::testing {

// Points the library's platform layer at `env` for one scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(platform::Env* env) { platform::SetEnvForTesting(env); }
  ~ScopedEnv() { platform::SetEnvForTesting(nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Sets (or, with null, unsets) an environment variable for one scope. The
// time zone is read again each time, for TZ.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Set(value);
  }
  ~ScopedEnvVar() { Set(saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void Set(const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable.
    ::_putenv_s(name_, value != nullptr ? value : "");
    ::_tzset();
#else
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
#endif
  }

  const char* name_;
  std::optional<std::string> saved_;
};

// Seconds since 1970 of a UTC calendar time.
inline std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
#if defined(_WIN32)
  return ::_mkgmtime(&parts);
#else
  return ::timegm(&parts);
#endif
}

}  // namespace ambrel::testing
