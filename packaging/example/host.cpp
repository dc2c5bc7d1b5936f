// An example host. Linked against the library as its Debian package or its
// Windows SDK gives it, it calls StabilityLog once and prints the report.
// It also exports AmbrelEventObserver, which the library finds among the
// program's own exports (CMake's ENABLE_EXPORTS, or -rdynamic), and prints
// the reason that the notice could not be shown when it could not: which
// file of res/ is missing or broken, or that there is no terminal; and,
// when the collection could not read the logs that the script left, which
// folder, why, and the other account in the way when there is one.
//
// The program must stand in a host folder: res/ beside it (CMake:
// ambrel_add_host_folder), in a folder that only root or Administrators can
// write, since the collection script there runs elevated.
#include <cstdint>
#include <iostream>
#include <string>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"

#if defined(_WIN32)
#define EXAMPLE_EXPORT __declspec(dllexport)
#else
#define EXAMPLE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Why the logs of the folder were not read, in words.
const char* UnreadWhy(std::uint32_t unread) {
  switch (unread) {
    case AMBREL_UNREAD_NOT_LISTED:
      return "this account cannot list it";
    case AMBREL_UNREAD_OTHER_ACCOUNT:
      return "it belongs to another account";
    case AMBREL_UNREAD_MOUNT:
      return "it is a mount point or on another file system";
    case AMBREL_UNREAD_LINK:
      return "it is a link or no directory";
    default:
      return "of a reason this host does not know";
  }
}

}  // namespace

extern "C" EXAMPLE_EXPORT void AmbrelEventObserver(const AmbrelEvent* event) {
  if (event->kind == AMBREL_EVENT_NOTICE_NOT_SHOWN && AMBREL_EVENT_HAS(event, reason)) {
    std::cerr << "the notice was not shown: " << event->reason << '\n';
  }
  // A library older than this event sends none; its fields are read only
  // where the event holds them.
  if (event->kind == AMBREL_EVENT_LOGS_UNREAD && AMBREL_EVENT_HAS(event, unread)) {
    std::cerr << "the logs in " << event->path << " were not read: " << UnreadWhy(event->unread);
    if (event->account[0] != '\0') std::cerr << " (" << event->account << ")";
    if (event->failure.text[0] != '\0') std::cerr << ": " << event->failure.text;
    std::cerr << '\n';
  }
}

int main() {
  const std::string report = StabilityLog();
  std::cout << report << '\n';
  return report.empty() ? 1 : 0;
}
