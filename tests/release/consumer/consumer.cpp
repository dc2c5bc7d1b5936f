// The smallest host: linked against the library as its SDK or its Debian
// package gives it, it calls StabilityLog once and prints the report.
#include <iostream>
#include <string>

#include "ambrel/stability_log.h"

int main() {
  const std::string report = StabilityLog();
  std::cout << report << '\n';
  return report.empty() ? 1 : 0;
}
