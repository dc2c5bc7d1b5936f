// A program of the suite as a vendor writes one: linked with Debian's
// log4cplus, it gives the root logger an appender of its own, loads the
// library by the path on its command line and calls StabilityLog, with no
// terminal to show the notice on (run it in a session of its own). The
// library's log4cplus is a drop-in of Debian's, so the process holds one
// log4cplus whichever module loads first: the library writes into the
// program's logger hierarchy, and the program ends with every destructor
// run once. Exits 0 only then; two copies that meet abort at exit.
//
// usage: log4cplus_interposition LIBRARY
#include <dlfcn.h>
#include <link.h>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <cstdio>
#include <string>
#include <vector>

#include "ambrel/stability_log.h"

namespace {

// Every event that reaches the root logger, as "logger: message".
class Lines final : public log4cplus::Appender {
 public:
  ~Lines() override { destructorImpl(); }
  std::vector<std::string> lines;

 private:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    lines.push_back(event.getLoggerName() + ": " + event.getMessage());
  }
  void close() override {}
};

// The loaded files whose name is a log4cplus library.
std::vector<std::string> LoadedLog4cplus() {
  std::vector<std::string> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("/liblog4cplus") != std::string::npos) {
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        }
        return 0;
      },
      &files);
  return files;
}

bool OneCopy(const char* when) {
  const std::vector<std::string> files = LoadedLog4cplus();
  std::printf("log4cplus %s:", when);
  for (const std::string& file : files) std::printf(" %s", file.c_str());
  std::printf("\n");
  return files.size() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: log4cplus_interposition LIBRARY\n");
    return 2;
  }
  // Every line out before an abort at exit.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  auto* appender = new Lines;
  log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(appender));
  if (!OneCopy("before loading the library")) return 1;

  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  void* symbol = dlsym(library, ambrel::kStabilityLogExport);
  if (symbol == nullptr) {
    std::fprintf(stderr, "no %s in %s\n", ambrel::kStabilityLogExport, argv[1]);
    return 1;
  }
  bool ok = OneCopy("after loading the library");

  const std::string report = reinterpret_cast<ambrel::StabilityLogFunction>(symbol)();
  std::printf("report: %s\n", report.c_str());
  const std::string not_agreed = "\"errorCode\":" + std::to_string(ambrel::kResultNotAgreed);
  if (report.find(not_agreed) == std::string::npos) {
    std::printf("the report does not say %s\n", not_agreed.c_str());
    ok = false;
  }
  // The notice could not be shown: the library says so through the suite's
  // logger, which is the program's too.
  bool reached = false;
  for (const std::string& line : appender->lines) {
    std::printf("the program's appender: %s\n", line.c_str());
    reached = reached || (line.starts_with("KtSuite: the notice could not be shown") &&
                          line.ends_with("(ShowNoticeDialog)"));
  }
  if (!reached) {
    std::printf("the library's line did not reach the program's appender\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
