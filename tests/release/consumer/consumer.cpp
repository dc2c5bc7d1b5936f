// The smallest host: linked against the library as its SDK or its Debian
// package gives it, it calls StabilityLog once and prints the report.
#include <iostream>
#include <string>
#include <type_traits>

#include "ambrel/stability_log.h"

extern "C" std::remove_pointer_t<ambrel::StabilityLogFunction> StabilityLog;

int main() {
  const std::string report = StabilityLog();
  std::cout << report << '\n';
  return report.empty() ? 1 : 0;
}
