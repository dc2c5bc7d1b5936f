// An example host. Linked against the library as its Debian package or its
// Windows SDK gives it, it calls StabilityLog once and prints the report.
// It also exports AmbrelEventObserver, which the library finds among the
// program's own exports (CMake's ENABLE_EXPORTS, or -rdynamic), and prints
// the reason that the notice could not be shown when it could not: which
// file of res/ is missing or broken, or that there is no terminal.
//
// The program must stand in a host folder: res/ beside it (CMake:
// ambrel_add_host_folder), in a folder that only root or Administrators can
// write, since the collection script there runs elevated.
#include <iostream>
#include <string>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"

#if defined(_WIN32)
#define EXAMPLE_EXPORT __declspec(dllexport)
#else
#define EXAMPLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" EXAMPLE_EXPORT void AmbrelEventObserver(const AmbrelEvent* event) {
  if (event->kind == AMBREL_EVENT_NOTICE_NOT_SHOWN && AMBREL_EVENT_HAS(event, reason)) {
    std::cerr << "the notice was not shown: " << event->reason << '\n';
  }
}

int main() {
  const std::string report = StabilityLog();
  std::cout << report << '\n';
  return report.empty() ? 1 : 0;
}
