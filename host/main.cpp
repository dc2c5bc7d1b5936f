// PcDiagHost: a small diagnostics host. It loads the library (libAmbrel.so,
// Ambrel.dll) from its own folder by its full path, sends the suite's log
// lines to log/host.log (UTF-8) and standard error, asks the library to
// collect the stability logs, prints the report with a one-line summary,
// and exits 0 only when the collection was done.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <nlohmann/json.hpp>

#include "ambrel/stability_log.h"
#include "host_system.h"
#include "kt_suite/suite.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitCollected = 0;
constexpr int kExitNotCollected = 1;
constexpr int kExitHostFailure = 2;

// Where the library leaves the archive, and the host its log file.
constexpr const char* kLogDir = "log";
constexpr const char* kArchiveName = "Stabilitylog.zip";
constexpr const char* kLogFolderName = "Stabilitylog";
const log4cplus::tchar* const kLogPattern =
    LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%c] %m%n");

// Text of the host's own for the logging library's character type.
log4cplus::tstring LogText(const std::string& text) { return LOG4CPLUS_STRING_TO_TSTRING(text); }

// Text of the logging library as UTF-8, whichever its character type.
[[maybe_unused]] std::string Utf8(const std::string& text) { return text; }
[[maybe_unused]] std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// The host's log file: each event formatted by the layout and appended as
// UTF-8 to a file that was opened safely (host::OpenForAppend).
class LogFileAppender final : public log4cplus::Appender {
 public:
  explicit LogFileAppender(std::unique_ptr<host::AppendOnlyFile> file) : file_(std::move(file)) {}
  ~LogFileAppender() override { destructorImpl(); }
  void close() override { file_.reset(); }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    if (file_ == nullptr) return;
    file_->Append(Utf8(formatEvent(event)));
  }

 private:
  std::unique_ptr<host::AppendOnlyFile> file_;
};

// The suite's log lines go to <host>/log/host.log, and the warnings and
// errors among them to standard error too. A log file that is no regular
// file (a link, a FIFO) is not written at all.
void ConfigureLogging(const fs::path& host_dir) {
  log4cplus::Logger logger = GetLogger();
  logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);

  const fs::path log_dir = host_dir / kLogDir;
  std::error_code error;
  fs::create_directories(log_dir, error);
  std::unique_ptr<host::AppendOnlyFile> file;
  if (!error) file = host::OpenForAppend(log_dir / "host.log");
  const bool writing_file = file != nullptr;
  if (writing_file) {
    log4cplus::SharedAppenderPtr appender(new LogFileAppender(std::move(file)));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(kLogPattern));
    logger.addAppender(appender);
  }

  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>(kLogPattern));
  console->setThreshold(log4cplus::WARN_LOG_LEVEL);
  logger.addAppender(console);

  if (error) {
    LOG4CPLUS_WARN(logger, LOG4CPLUS_TEXT("cannot create ")
                               << log_dir.native() << LOG4CPLUS_TEXT(": ")
                               << LogText(error.message()));
  } else if (!writing_file) {
    LOG4CPLUS_WARN(logger, LOG4CPLUS_TEXT("not writing ")
                               << (log_dir / "host.log").native()
                               << LOG4CPLUS_TEXT(": it is no regular file, or cannot be opened"));
  }
}

// The archive's last write time; nothing when there is no archive.
std::optional<fs::file_time_type> ArchiveTime(const fs::path& archive) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(archive, error);
  if (error) return std::nullopt;
  return time;
}

// `archive_before` is the archive's time before the collection.
std::string Summary(std::uint32_t code, const fs::path& archive,
                    const std::optional<fs::file_time_type>& archive_before) {
  const fs::path folder = archive.parent_path() / kLogFolderName;
  const std::string number = " (" + std::to_string(code) + ")";
  switch (code) {
    case ambrel::kResultDone:
      if (const auto after = ArchiveTime(archive); after && after != archive_before) {
        return "Stability logs collected: " + archive.string();
      }
      return "Collection done, but the script left no logs: no new archive was written";
    case ambrel::kResultNotAgreed:
      return "Not collected: you did not agree" + number;
    case ambrel::kResultNotStarted:
      return "Not collected: the collection script could not be started" + number;
    case ambrel::kResultArchiveFailed:
      return "Not archived: the archive could not be written; the logs are kept in " +
             folder.string() + number;
    default:
      return "Not collected: result code" + number;
  }
}

int Run() {
  const fs::path host_dir = host::ExecutableDir();
  if (host_dir.empty()) {
    std::cerr << "cannot find this program's folder\n";
    return kExitHostFailure;
  }
  ConfigureLogging(host_dir);
  const log4cplus::Logger logger = GetLogger();

  const fs::path library_path = host_dir / host::LibraryFileName();
  std::string load_error;
  const std::unique_ptr<host::LoadedLibrary> library =
      host::LoadLibraryAt(library_path, &load_error);
  if (library == nullptr) {
    LOG4CPLUS_ERROR(logger, LOG4CPLUS_TEXT("cannot load ")
                                << library_path.native() << LOG4CPLUS_TEXT(": ")
                                << LogText(load_error));
    return kExitHostFailure;
  }
  void* symbol = library->Find(ambrel::kStabilityLogExport);
  if (symbol == nullptr) {
    LOG4CPLUS_ERROR(logger, LOG4CPLUS_TEXT("no export ")
                                << LogText(ambrel::kStabilityLogExport) << LOG4CPLUS_TEXT(" in ")
                                << library_path.native());
    return kExitHostFailure;
  }
  const auto stability_log = reinterpret_cast<ambrel::StabilityLogFunction>(symbol);

  const fs::path archive = host_dir / kLogDir / kArchiveName;
  const std::optional<fs::file_time_type> archive_before = ArchiveTime(archive);
  LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("collecting stability logs with ")
                             << library_path.native());
  std::string report;
  {
    const std::unique_ptr<host::TerminalModes> modes = host::KeepTerminalModes();
    report = stability_log();
  }
  LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("report: ") << LogText(report));
  std::cout << report << '\n';

  const nlohmann::json document = nlohmann::json::parse(report, nullptr, false);
  if (!document.is_object() || !document.contains("errorCode") ||
      !document["errorCode"].is_number_unsigned()) {
    LOG4CPLUS_ERROR(logger, LOG4CPLUS_TEXT("the report has no result code"));
    std::cout << "The report could not be read" << std::endl;
    return kExitHostFailure;
  }
  const auto code = document["errorCode"].get<std::uint32_t>();
  std::cout << Summary(code, archive, archive_before) << std::endl;
  return code == ambrel::kResultDone ? kExitCollected : kExitNotCollected;
}

}  // namespace

int main() {
  host::PrepareProcess();
  const log4cplus::Initializer log_initializer;
  return Run();
}
