// PcDiagHost: a small diagnostics host. It loads the library (libAmbrel.so,
// Ambrel.dll) from its own folder by its full path, sends the suite's log
// lines to log/host.log (UTF-8), asks the library to collect the stability
// logs while a status line on standard error shows how the collection goes
// (from the library's events), prints the report with a one-line summary in
// the user's language (from the events, and the committed archive read
// back), and exits 0 only when the collection was done. The library's log
// lines reach the terminal only when a call did not go well, after the
// summary.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>
#include <nlohmann/json.hpp>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"
#include "archive_facts.h"
#include "call_events.h"
#include "host_system.h"
#include "host_text.h"
#include "kt_suite/suite.h"
#include "stage_watcher.h"

#if defined(_WIN32)
#define AMBREL_HOST_EXPORT __declspec(dllexport)
#else
#define AMBREL_HOST_EXPORT __attribute__((visibility("default")))
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kExitCollected = 0;
constexpr int kExitNotCollected = 1;
constexpr int kExitHostFailure = 2;

const log4cplus::tchar* const kLogPattern =
    LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%c] %m%n");

// Text of the host's own for the logging library's character type.
log4cplus::tstring LogText(const std::string& text) { return LOG4CPLUS_STRING_TO_TSTRING(text); }

// Text of the logging library, or a path, as UTF-8, whichever its
// character type.
[[maybe_unused]] std::string Utf8(const std::string& text) { return text; }
[[maybe_unused]] std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// The host's log file: each event formatted by the layout and appended as
// UTF-8 to a file that was opened safely (host::OpenForAppend). The file is
// opened only once the user has agreed to a collection; until then the
// lines are kept, and written first.
class LogFileAppender final : public log4cplus::Appender {
 public:
  LogFileAppender() = default;
  ~LogFileAppender() override { destructorImpl(); }
  void close() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    file_.reset();
  }

  // From now on the lines go to `file` (none: nowhere), the kept ones first.
  void Open(std::unique_ptr<host::AppendOnlyFile> file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    file_ = std::move(file);
    opened_ = true;
    if (file_ != nullptr) {
      for (const std::string& line : kept_) file_->Append(line);
    }
    kept_.clear();
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::string line = Utf8(formatEvent(event));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!opened_) {
      kept_.push_back(std::move(line));
    } else if (file_ != nullptr) {
      file_->Append(line);
    }
  }

 private:
  std::mutex mutex_;
  bool opened_ = false;
  std::vector<std::string> kept_;
  std::unique_ptr<host::AppendOnlyFile> file_;
};

// The lines logged while a call runs, formatted as in the log file.
class CallLinesAppender final : public log4cplus::Appender {
 public:
  CallLinesAppender() = default;
  ~CallLinesAppender() override { destructorImpl(); }
  void close() override {}

  void Record(bool on) {
    const std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
  }
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    std::string line = Utf8(formatEvent(event));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }

 private:
  mutable std::mutex mutex_;
  bool recording_ = false;
  std::vector<std::string> lines_;
};

// Where the suite's log lines go: <host>/log/host.log (when it is a
// regular file), or, where that cannot be written, host.log in the user's
// own folder for it (host::OpenOwnLog); the host's own warnings and errors
// to standard error too, but nothing while a call runs, whose lines are
// kept for after it. The file is opened, and log/ made, only once the user
// has agreed: at the call's first stage, or at its end when it ended
// otherwise than by the user's refusal (before any stage, a script that
// could not be started); a host that ends before, one whose user declined
// or whose notice could not be shown writes no file, and the lines of such
// a call go to standard error only.
struct LogSinks {
  log4cplus::SharedAppenderPtr console;
  log4cplus::helpers::SharedObjectPtr<CallLinesAppender> call_lines;
  log4cplus::helpers::SharedObjectPtr<LogFileAppender> file_lines;
  fs::path host_dir;
  bool opened = false;
  fs::path file;  // empty when it is not written
  // Said once the call has ended, where the file went or why there is none.
  std::string warning;
};

// The host's sinks, for the library's events.
LogSinks* g_sinks = nullptr;

// While it lives, the terminal shows none of the log's lines, and the
// call's are recorded.
class CallLogScope {
 public:
  explicit CallLogScope(const LogSinks& sinks) : sinks_(sinks) {
    sinks_.console->setThreshold(log4cplus::OFF_LOG_LEVEL);
    sinks_.call_lines->Record(true);
  }
  ~CallLogScope() {
    sinks_.call_lines->Record(false);
    sinks_.console->setThreshold(log4cplus::WARN_LOG_LEVEL);
  }
  CallLogScope(const CallLogScope&) = delete;
  CallLogScope& operator=(const CallLogScope&) = delete;

 private:
  const LogSinks& sinks_;
};

LogSinks ConfigureLogging(const fs::path& host_dir) {
  log4cplus::Logger logger = GetLogger();
  logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);

  LogSinks sinks;
  sinks.host_dir = host_dir;
  sinks.file_lines = new LogFileAppender();
  sinks.file_lines->setLayout(std::make_unique<log4cplus::PatternLayout>(kLogPattern));
  logger.addAppender(log4cplus::SharedAppenderPtr(sinks.file_lines.get()));

  sinks.console = log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true));
  sinks.console->setLayout(std::make_unique<log4cplus::PatternLayout>(kLogPattern));
  sinks.console->setThreshold(log4cplus::WARN_LOG_LEVEL);
  logger.addAppender(sinks.console);

  sinks.call_lines = new CallLinesAppender();
  sinks.call_lines->setLayout(std::make_unique<log4cplus::PatternLayout>(kLogPattern));
  logger.addAppender(log4cplus::SharedAppenderPtr(sinks.call_lines.get()));
  return sinks;
}

// Opens the log file, once: <host>/log/host.log, log/ made when missing
// (one folder: a link in its place is not followed), else the user's own.
void OpenLogFile(LogSinks& sinks) {
  if (sinks.opened) return;
  sinks.opened = true;
  const fs::path log_dir = sinks.host_dir / ambrel::kLogDirName;
  const fs::path file_path = log_dir / host::kHostLogName;
  std::error_code error;
  fs::create_directory(log_dir, error);
  std::unique_ptr<host::AppendOnlyFile> file = host::OpenForAppend(file_path);
  sinks.file = file_path;
  // Without a log folder that it can write to, the host logs to the user's
  // own folder for it, and says so.
  if (file == nullptr) {
    host::OwnLog own = host::OpenOwnLog(host::kHostLogName);
    file = std::move(own.file);
    sinks.file = own.path;
  }
  const bool writing_file = file != nullptr;
  if (!writing_file) sinks.file.clear();
  sinks.file_lines->Open(std::move(file));
  if (writing_file && sinks.file != file_path) {
    sinks.warning = "the log goes to " + Utf8(sinks.file.native()) + ": " +
                    Utf8(file_path.native()) + " cannot be written";
  } else if (!writing_file && error) {
    sinks.warning = "cannot create " + Utf8(log_dir.native()) + ": " + error.message();
  } else if (!writing_file) {
    sinks.warning =
        "not writing " + Utf8(file_path.native()) + ": it is no regular file, or cannot be opened";
  }
}

int Run() {
  const fs::path host_dir = host::ExecutableDir();
  if (host_dir.empty()) {
    host::WriteToStandardError("cannot find this program's folder\n");
    return kExitHostFailure;
  }
  LogSinks sinks = ConfigureLogging(host_dir);
  g_sinks = &sinks;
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
  // The library's own lines are fixed: its version is said by the host.
  const host::LibraryVersion version = library->Version();
  if (version.version.empty()) {
    LOG4CPLUS_WARN(logger, LOG4CPLUS_TEXT("cannot read the version of ")
                               << version.file.native() << LOG4CPLUS_TEXT(": ")
                               << LogText(version.error));
  } else {
    LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("library version ")
                               << LogText(version.version) << LOG4CPLUS_TEXT(" (")
                               << version.file.native() << LOG4CPLUS_TEXT(")"));
  }

  const host::Language language = host::LanguageFor(host::UserLocaleName());
  const fs::path log_dir = host_dir / ambrel::kLogDirName;
  LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("collecting stability logs with ")
                             << library_path.native());
  std::string report;
  host::WatchResult watched;
  {
    const CallLogScope call_log(sinks);
    const std::unique_ptr<host::TerminalModes> modes = host::KeepTerminalModes();
    host::ProgressWatcher watcher(log_dir, language, host::StandardErrorIsTerminal(),
                                  host::ElevationMayPromptOnTerminal());
    report = stability_log();
    watched = watcher.Finish();
  }
  const nlohmann::json document = nlohmann::json::parse(report, nullptr, false);
  const bool declined = document.is_object() && document.contains("errorCode") &&
                        document["errorCode"] == ambrel::kResultNotAgreed;
  if (!declined) OpenLogFile(sinks);
  g_sinks = nullptr;
  if (!sinks.warning.empty()) LOG4CPLUS_WARN(logger, LogText(sinks.warning));
  if (!watched.boundaries.empty()) {
    LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("stages reported: ")
                               << LogText(host::BoundariesText(watched.boundaries)));
  }
  LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("report: ") << LogText(report));
  host::WriteToStandardOutput(report + "\n");

  if (!document.is_object() || !document.contains("errorCode") ||
      !document["errorCode"].is_number_unsigned()) {
    LOG4CPLUS_ERROR(logger, LOG4CPLUS_TEXT("the report has no result code"));
    host::WriteToStandardOutput("The report could not be read\n");
    return kExitHostFailure;
  }
  const auto code = document["errorCode"].get<std::uint32_t>();
  const host::CallRecord& record = watched.record;
  host::ArchiveReadBack read_back;
  if (record.committed) {
    read_back = host::ReadArchiveFacts(*record.committed);
    if (!read_back.facts) {
      const std::u8string path(record.committed->path.begin(), record.committed->path.end());
      LOG4CPLUS_WARN(logger, LOG4CPLUS_TEXT("no SHA-256 of ")
                                 << fs::path(path).native() << LOG4CPLUS_TEXT(" for the summary: ")
                                 << LogText(host::ReadBackFailureText(read_back.failure,
                                                                      host::Language::kEnglish)));
    }
  }
  const host::Outcome outcome = host::OutcomeFrom(code, record, read_back, Utf8(log_dir.native()));
  std::string shown_summary = host::SummaryLine(outcome, language) + "\n";
  for (const host::KeptArchive& kept : outcome.kept_archives) {
    shown_summary += host::KeptArchiveLine(kept, language) + "\n";
  }
  for (const host::SetAside& aside : outcome.set_aside) {
    shown_summary += host::SetAsideLine(aside, language) + "\n";
  }
  if (watched.times) {
    const std::string stages = host::StageTimesLine(*watched.times, language);
    if (!stages.empty()) shown_summary += stages + "\n";
  }
  host::WriteToStandardOutput(shown_summary);

  // A call that did not go well shows its log lines, which say why.
  const bool went_well = code == ambrel::kResultDone && !outcome.folder_kept;
  const std::vector<std::string> lines = sinks.call_lines->lines();
  if (!went_well && !lines.empty()) {
    std::string shown = host::LogLinesHeading(Utf8(sinks.file.native()), language) + "\n";
    for (const std::string& line : lines) shown += "  " + line + "\n";
    host::WriteToStandardError(shown);
  }
  return code == ambrel::kResultDone ? kExitCollected : kExitNotCollected;
}

}  // namespace

// The library tells the host what a collection does through this export of
// the executable (AMBREL_EVENT_OBSERVER_EXPORT names it).
// Its first stage means that the user agreed: the log file is opened then.
extern "C" AMBREL_HOST_EXPORT void AmbrelEventObserver(const AmbrelEvent* event) {
  if (event->kind == AMBREL_EVENT_STAGE && g_sinks != nullptr) OpenLogFile(*g_sinks);
  host::ReportEvent(event);
}
static_assert(std::is_same_v<decltype(&AmbrelEventObserver), AmbrelEventObserverFunction>);

int main() {
  host::PrepareProcess();
  const log4cplus::Initializer log_initializer;
  return Run();
}
