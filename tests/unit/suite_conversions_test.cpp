/*
 * Checks the suite's text conversions on ASCII, an embedded NUL, null and unpaired surrogates, and
 * that its logger is one shared object.
 */
#include <gtest/gtest.h>

#include <string>

#include "kt_suite/suite.h"

namespace {

TEST(SuiteConversions, ProductNameRoundTripsUnchanged) {
  EXPECT_EQ(WideToUtf8(AnsiToWide("Ambrel")), "Ambrel");
  EXPECT_EQ(AnsiToWide("Ambrel"), L"Ambrel");
}

TEST(SuiteConversions, AsciiPathKeepsLengthAndCharacters) {
  const std::string path = "/tmp/host\\log\\Stabilitylog";
  const std::wstring wide = CharsToWide(path.c_str());
  // Fatal, because the loop indexes wide by path's length.
  ASSERT_EQ(wide.size(), path.size());
  for (std::size_t i = 0; i < path.size(); ++i) EXPECT_EQ(wide[i], path[i]) << i;
}

TEST(SuiteConversions, CharsToWideStopsAtFirstNul) {
  const char text[] = "abc\0def";
  EXPECT_EQ(CharsToWide(text), L"abc");
  EXPECT_EQ(CharsToWide(""), L"");
  EXPECT_EQ(CharsToWide(nullptr), L"");
}

TEST(SuiteConversions, UnpairedSurrogatesOutsideTheEscapeRangeBecomeReplacement) {
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  // Escapes for bytes 0x80 to 0xFF occupy 0xDC80 to 0xDCFF; 0xDC41 lies below them, so it becomes
  // U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC41))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xD83D), L'a'}),
            "\xEF\xBF\xBD"
            "a");
}

TEST(SuiteLogger, IsOneLoggerForTheProcess) {
  const log4cplus::Logger& first = GetLogger();
  const log4cplus::Logger& second = GetLogger();
  // Addresses are compared because separate Logger handles could share a name.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.getName(), second.getName());
}

}  // namespace
