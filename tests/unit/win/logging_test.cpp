// One log4cplus state in the process: a file appender that the program sets
// up on the suite's logger gets the lines that go through the suite DLL,
// and writes them as UTF-8 once a UTF-8 facet is imbued (a wide file
// stream's default locale cannot write what is not ASCII).
#include <gtest/gtest.h>

#include <codecvt>
#include <filesystem>
#include <locale>
#include <memory>
#include <string>

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include "kt_suite/suite.h"
#include "log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(WinLogging, TheProgramsFileAppenderGetsTheSuitesLinesAsUtf8) {
  ambrel::testing::TempDir dir;
  const fs::path file = dir.path() / "host.log";
  auto* file_appender = new log4cplus::FileAppender(file.wstring());
  // The file's UTF-8, of UTF-16 text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  file_appender->imbue(std::locale(std::locale(), new std::codecvt_utf8_utf16<wchar_t>));
#pragma GCC diagnostic pop
  log4cplus::SharedAppenderPtr appender(file_appender);
  appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(L"%c|%m%n")));
  // The program's own view of the logger, by its name: the same object as
  // the suite DLL's.
  log4cplus::Logger logger = log4cplus::Logger::getInstance(L"KtSuite");
  logger.addAppender(appender);
  AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "F", L"caf\u00E9 \u4E2D \U0001F600");
  logger.removeAppender(appender);
  appender->close();
  EXPECT_EQ(ambrel::testing::ReadFile(file),
            "KtSuite|caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80(F)\r\n");
}

}  // namespace
