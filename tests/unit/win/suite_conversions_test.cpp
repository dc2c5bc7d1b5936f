// The suite's conversions on Windows: narrow text in the ANSI code page,
// WideToUtf8 to UTF-8, and wide text in UTF-16, where a character beyond
// U+FFFF is a pair of surrogates.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "kt_suite/suite.h"

namespace {

TEST(WinSuiteConversions, Utf8OfUtf16TakesPairsAsOneCharacter) {
  const struct {
    const wchar_t* wide;
    const char* utf8;
  } cases[] = {
      {L"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {L"\U00010000", "\xF0\x90\x80\x80"},
      {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {L"log-\U0001F600-\u4E2D.txt", "log-\xF0\x9F\x98\x80-\xE4\xB8\xAD.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
}

TEST(WinSuiteConversions, NarrowTextIsInTheAnsiCodePage) {
  // Western European: each byte one character, some beyond Latin-1.
  if (::GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  const struct {
    const char* ansi;
    const wchar_t* wide;
  } cases[] = {{"caf\xE9.log", L"caf\u00E9.log"}, {"\x80 \x9F", L"\u20AC \u0178"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide) << c.ansi;
    EXPECT_EQ(CharsToWide(c.ansi), c.wide) << c.ansi;
  }
  EXPECT_EQ(WideToUtf8(AnsiToWide("caf\xE9")), "caf\xC3\xA9");
}

}  // namespace
