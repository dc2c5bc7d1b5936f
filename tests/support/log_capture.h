// Captures the events that reach the suite's logger while an object of
// LogCapture lives, with an appender of the test's own.
#pragma once

#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "kt_suite/suite.h"

namespace ambrel::testing {

// Turns each log event into plain UTF-8 strings and numbers that stay readable after the event is
// gone. A LogCapture owns the vector and hooks a CaptureAppender into the logger; logging calls
// then fill the vector through append(), and the destructor unhooks it.
struct LoggedEvent {
  std::string message;
  int level = 0;
  std::string file;
  int line = 0;
  std::string function;
};

// A message of the logging library as UTF-8, whichever its character type.
inline std::string Utf8Of(const std::string& text) { return text; }
inline std::string Utf8Of(const std::wstring& text) { return WideToUtf8(text); }

class CaptureAppender : public log4cplus::Appender {
 public:
  explicit CaptureAppender(std::vector<LoggedEvent>* events) : events_(events) {}
  // Must run here, while close() still resolves to this class; the base destructor is too late for
  // that virtual call.
  ~CaptureAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    events_->push_back({Utf8Of(event.getMessage()), event.getLogLevel(), Utf8Of(event.getFile()),
                        event.getLine(), Utf8Of(event.getFunction())});
  }

 private:
  std::vector<LoggedEvent>* events_;
};

class LogCapture {
 public:
  explicit LogCapture(log4cplus::LogLevel level = log4cplus::TRACE_LOG_LEVEL)
      : logger_(GetLogger()), appender_(new CaptureAppender(&events_)) {
    // Read before the level is overwritten, since the destructor puts this value back. With
    // WARN_LOG_LEVEL passed in, an INFO event is dropped before append().
    saved_level_ = logger_.getLogLevel();
    logger_.setLogLevel(level);
    // Keeps captured events from also reaching the appenders of parent loggers.
    logger_.setAdditivity(false);
    logger_.addAppender(appender_);
  }
  ~LogCapture() {
    logger_.removeAppender(appender_);
    logger_.setLogLevel(saved_level_);
    logger_.setAdditivity(true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LoggedEvent>& events() const { return events_; }
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const LoggedEvent& event : events_) result.push_back(event.message);
    return result;
  }
  void clear() { events_.clear(); }

 private:
  // Declared before appender_, so it is destroyed after it: the appender holds a raw pointer to
  // this vector.
  std::vector<LoggedEvent> events_;
  // A copied handle to the same underlying logger, so changes made through it affect the suite's
  // logging.
  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
  log4cplus::LogLevel saved_level_ = log4cplus::NOT_SET_LOG_LEVEL;
};

}  // namespace ambrel::testing
