/*
 * Checks what a log statement turns into once it reaches log4cplus: the pieces joined in order,
 * the function name added in brackets, and the level, source and line stored beside them. A
 * LogCapture has to exist before the statement runs, since the events are read back from it; its
 * optional argument sets the level from which statements count.
 */
#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "support/log_capture.h"

namespace {

using ambrel::testing::LogCapture;

// The line number is stored by the same source line that logs, so the two agree however the file
// shifts; splitting that line would break the comparison.
void LogSample(int* line) {
  // clang-format off
  *line = __LINE__; AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "LogSample", "opt = ", std::wstring(L".\\log"));
  // clang-format on
}

TEST(LogForm, StatementCarriesMessageLevelSourceLineAndSignature) {
  LogCapture capture;
  int line = 0;
  LogSample(&line);
  ASSERT_EQ(capture.events().size(), 1u);
  const auto& event = capture.events()[0];
  EXPECT_EQ(event.message, "opt = .\\log(LogSample)");
  EXPECT_EQ(event.level, 40000);
  EXPECT_EQ(event.file, "Ambrel");
  EXPECT_EQ(event.line, line);
  // Searched for rather than compared whole, because compilers spell the rest of the signature
  // differently.
  EXPECT_NE(event.function.find("LogSample(int*)"), std::string::npos) << event.function;
}

// The name appears twice because the last piece already spells it and the macro appends it again.
TEST(LogForm, ZipHelperSourceAndDoubledEnding) {
  LogCapture capture;
  AMBREL_LOG_ERROR(ambrel::log::kZipHelperSource, "ZipHelper::ToZip", "error occurred opening ",
                   std::string("D:\\a.zip"), "(ZipHelper::ToZip)");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].message,
            "error occurred opening D:\\a.zip(ZipHelper::ToZip)(ZipHelper::ToZip)");
  EXPECT_EQ(capture.events()[0].file, "..\\..\\sdk\\common\\Util\\Util\\ziphelper");
}

// The byte E9 alone is not valid UTF-8 and has to pass through untouched, while U+4E2D becomes E4
// B8 AD.
TEST(LogForm, NarrowBytesGoInUnchangedAndWideTextAsUtf8) {
  LogCapture capture;
  AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "F", std::string("caf\xE9"), L"\u4E2D");
  ASSERT_EQ(capture.events().size(), 1u);
  if constexpr (sizeof(log4cplus::tchar) == 1) {
    EXPECT_EQ(capture.events()[0].message, "caf\xE9\xE4\xB8\xAD(F)");
  } else {
    // The wide build: narrow text is widened from the ANSI code page (the
    // capture shows every message as UTF-8).
    EXPECT_EQ(capture.events()[0].message, WideToUtf8(AnsiToWide("caf\xE9")) + "\xE4\xB8\xAD(F)");
  }
}

TEST(LogForm, ConsecutiveStatementsDoNotShareText) {
  LogCapture capture;
  AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "A", "first");
  AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "B", "second");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"first(A)", "second(B)"}));
}

// A piece that counts how often it is streamed.
struct CountingPiece {
  int* count;
};
// For the logging library's stream, narrow or wide.
template <class Char>
std::basic_ostream<Char>& operator<<(std::basic_ostream<Char>& out, const CountingPiece& piece) {
  // Counts through a pointer, since the piece itself arrives as const.
  ++*piece.count;
  return out << "built";
}

// With the threshold at FATAL an error statement is skipped before its pieces are streamed, so
// costly arguments cost no formatting.
TEST(LogForm, NothingIsBuiltWhenErrorIsDisabled) {
  LogCapture capture(log4cplus::FATAL_LOG_LEVEL);
  int count = 0;
  AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "F", CountingPiece{&count});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(capture.events().empty());
}

TEST(LogForm, MessageIsBuiltOnceWhenEnabled) {
  LogCapture capture(log4cplus::ERROR_LOG_LEVEL);
  int count = 0;
  AMBREL_LOG_ERROR(ambrel::log::kAmbrelSource, "F", CountingPiece{&count});
  // Exactly one: a second pass over the pieces would repeat their side effects.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"built(F)"});
}

}  // namespace
