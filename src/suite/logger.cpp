#include "kt_suite/suite.h"

const log4cplus::Logger& GetLogger() {
  // Never destroyed: log lines may be written until the process ends.
  static const log4cplus::Logger* const logger =
      new log4cplus::Logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("KtSuite")));
  return *logger;
}
