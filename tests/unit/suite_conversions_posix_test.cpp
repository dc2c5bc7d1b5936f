// The suite's conversions on POSIX, where narrow text is UTF-8 and bytes
// that are no UTF-8 are carried through wide text unchanged.
#include <gtest/gtest.h>

#include <string>

#include "kt_suite/suite.h"

namespace {

// Beyond U+FFFF a character is one unit where wchar_t has 32 bits and a pair
// of surrogates where it has 16, as the wide literals are.
TEST(SuiteConversions, ValidUtf8BecomesItsCodePoints) {
  const struct {
    const char* bytes;
    const wchar_t* wide;
  } cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\xF0\x90\x80\x80", L"\U00010000"},
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"log-\xF0\x9F\x98\x80-\xE4\xB8\xAD.txt", L"log-\U0001F600-\u4E2D.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToWide(c.bytes), c.wide) << c.bytes;
    EXPECT_EQ(CharsToWide(c.bytes), c.wide) << c.bytes;
    EXPECT_EQ(WideToUtf8(c.wide), c.bytes);
  }
}

// Bytes that are not valid UTF-8 must come back as the same bytes, so that a
// path still names the same file.
TEST(SuiteConversions, InvalidUtf8SurvivesRoundTrip) {
  const std::string cases[] = {
      std::string("\xFF"),
      std::string("caf\xE9.log"),   // Latin-1 byte
      std::string("\xC0\xAF"),      // overlong '/'
      std::string("\xED\xA0\x80"),  // encoded surrogate
      std::string("\xED\xB2\x80"),  // encoded escape code point
      std::string("\xE2\x82"),      // truncated sequence
      std::string("\xE2\x82"
                  "A"),                 // truncated before ASCII
      std::string("\xF4\x90\x80\x80"),  // beyond U+10FFFF
      std::string("\x80\x80\xBF"),      // lone continuations
      std::string("ok\xE4\xB8\xAD\xFE"
                  "end"),                           // valid and invalid mixed
      std::string("\xF0\x9F\x98\x80\xFF"),          // beyond U+FFFF, then a bad byte
      std::string("\xED\xA0\xBD\xED\xB8\x80"),      // a pair encoded as two surrogates
      std::string("\xF0\x9F\x98\xF0\x9F\x98\x80"),  // cut short, then whole
  };
  for (const std::string& bytes : cases) {
    const std::wstring wide = AnsiToWide(bytes);
    EXPECT_EQ(WideToUtf8(wide), bytes) << "case of " << bytes.size() << " bytes";
    EXPECT_EQ(CharsToWide(bytes.c_str()), wide);
  }
}

TEST(SuiteConversions, InvalidBytesMapToReservedCodePointsOneEach) {
  const std::wstring wide = AnsiToWide(
      "a\xFF\xE2\x82"
      "b");
  ASSERT_EQ(wide.size(), 5u);
  EXPECT_EQ(wide[1], static_cast<wchar_t>(0xDCFF));
  EXPECT_EQ(wide[2], static_cast<wchar_t>(0xDCE2));
  EXPECT_EQ(wide[3], static_cast<wchar_t>(0xDC82));
}

}  // namespace
