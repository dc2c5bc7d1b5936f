// Wide text a code point at a time and to and from UTF-8, in both unit
// widths: UTF-16 (char16_t, as wchar_t on Windows) and UTF-32 (char32_t, as
// wchar_t on Linux). The compiler writes the expected units of each form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/wide_text.h"

namespace {

using wide_text::Invalid;

// UTF-8 bytes and the same text in each form; the conversions go both ways.
struct RoundTrip {
  std::string bytes;
  std::u16string utf16;
  std::u32string utf32;
};

const RoundTrip kEscapedRoundTrips[] = {
    {"Ambrel", u"Ambrel", U"Ambrel"},
    {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587", U"\u4E2D\u6587"},
    {"\xEF\xBF\xBF", u"\uFFFF", U"\uFFFF"},  // the last code point of one unit
    {"\xF0\x90\x80\x80", u"\U00010000", U"\U00010000"},
    {"a\xF0\x9F\x98\x80z", u"a\U0001F600z", U"a\U0001F600z"},
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", U"\U0010FFFF"},
    {"caf\xE9", u"caf\xDCE9", U"caf\xDCE9"},
    {"\xF0\x9F\x98", u"\xDCF0\xDC9F\xDC98", U"\xDCF0\xDC9F\xDC98"},  // cut short
    // A pair encoded as two surrogates stays six bytes, never one character.
    {"\xED\xA0\xBD\xED\xB8\x80", u"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80",
     U"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80"},
    {"\xF0\x9F\x98\x80\xFF", u"\U0001F600\xDCFF", U"\U0001F600\xDCFF"},
    {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80", U"\xDCF4\xDC90\xDC80\xDC80"},
};

TEST(WideText, EscapedConversionsRoundTripInBothForms) {
  for (const RoundTrip& c : kEscapedRoundTrips) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(wide_text::FromUtf8<char16_t>(c.bytes, Invalid::kEscape), c.utf16);
    EXPECT_EQ(wide_text::FromUtf8<char32_t>(c.bytes, Invalid::kEscape), c.utf32);
    EXPECT_EQ(wide_text::ToUtf8<char16_t>(c.utf16, Invalid::kEscape), c.bytes);
    EXPECT_EQ(wide_text::ToUtf8<char32_t>(c.utf32, Invalid::kEscape), c.bytes);
    const std::wstring wide = wide_text::FromUtf8<wchar_t>(c.bytes, Invalid::kEscape);
    EXPECT_EQ(wide_text::ToUtf8<wchar_t>(wide, Invalid::kEscape), c.bytes);
  }
}

TEST(WideText, ReplacingConversionsGiveReplacementCharacters) {
  const struct {
    std::string bytes;
    std::u16string utf16;
  } cases[] = {
      {"caf\xE9", u"caf\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\xBD", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80\xFF", u"\U0001F600\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wide_text::FromUtf8<char16_t>(c.bytes, Invalid::kReplace), c.utf16)
        << ::testing::PrintToString(c.bytes);
  }
  // An escape is a lone surrogate like any other to the replacing form.
  EXPECT_EQ(wide_text::ToUtf8<char16_t>(u"caf\xDCE9", Invalid::kReplace), "caf\xEF\xBF\xBD");
  EXPECT_EQ(wide_text::ToUtf8<char32_t>(U"caf\xDCE9", Invalid::kReplace), "caf\xEF\xBF\xBD");
}

TEST(WideText, LoneSurrogatesOutsideTheEscapesBecomeReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::u16string utf16;
    std::string bytes;
  } utf16_cases[] = {
      {u"\xD83D", fffd},  // a high one at the end
      {u"\xD83D"
       u"a",
       fffd + "a"},                           // a high one before no low one
      {u"\xDE00\xD83D", fffd + fffd},         // the two in the wrong order
      {u"\xDC41", fffd},                      // a low one below the escapes
      {u"\xD83D\xDC80", "\xF0\x9F\x92\x80"},  // a low one in the escapes, paired
      {u"\xDC80\xDE00", "\x80" + fffd},
  };
  for (const auto& c : utf16_cases) {
    EXPECT_EQ(wide_text::ToUtf8<char16_t>(c.utf16, Invalid::kEscape), c.bytes)
        << ::testing::PrintToString(c.bytes);
  }
  // UTF-32 has no pairs: two surrogates are two lone ones.
  EXPECT_EQ(wide_text::ToUtf8<char32_t>(U"\xD83D\xDE00", Invalid::kEscape), fffd + fffd);
  EXPECT_EQ(wide_text::ToUtf8<char32_t>(U"\xD83D\xDC80", Invalid::kEscape), fffd + "\x80");
}

TEST(WideText, NextCodePointReadsPairsOnlyInUtf16) {
  const struct {
    std::u16string utf16;
    std::u32string code_points;
  } cases[] = {
      {u"", U""},
      {u"a\U0001F600b", U"a\U0001F600b"},
      {u"\U00010000\U0010FFFF", U"\U00010000\U0010FFFF"},
      {u"\xD83D", U"\xD83D"},
      {u"\xD83D"
       u"a",
       U"\xD83D"
       U"a"},
      {u"\xDE00\xD83D", U"\xDE00\xD83D"},
      {u"\xD83D\xD83D\xDE00", U"\xD83D\U0001F600"},
  };
  for (const auto& c : cases) {
    std::u32string read;
    std::size_t i = 0;
    const std::u16string_view text = c.utf16;
    while (i < text.size()) read.push_back(wide_text::NextCodePoint(text, &i));
    EXPECT_EQ(read, c.code_points);
    EXPECT_EQ(i, text.size());
  }
  const std::u32string_view utf32 = U"\xD83D\xDE00";
  std::size_t i = 0;
  EXPECT_EQ(wide_text::NextCodePoint(utf32, &i), U'\xD83D');
  EXPECT_EQ(i, 1u);
}

TEST(WideText, AppendCodePointWritesPairsOnlyInUtf16) {
  const struct {
    char32_t code_point;
    std::u16string utf16;
  } cases[] = {
      {U'a', u"a"},
      {0xFFFF, u"\uFFFF"},
      {0x10000, u"\U00010000"},
      {0x1F600, u"\U0001F600"},
      {0x10FFFF, u"\U0010FFFF"},
      {0x110000, u"\uFFFD"},  // no pair holds it
  };
  for (const auto& c : cases) {
    std::u16string utf16;
    wide_text::AppendCodePoint(c.code_point, &utf16);
    EXPECT_EQ(utf16, c.utf16) << static_cast<unsigned>(c.code_point);
    std::u32string utf32;
    wide_text::AppendCodePoint(c.code_point, &utf32);
    EXPECT_EQ(utf32, std::u32string(1, c.code_point));
  }
}

TEST(WideText, StartsPairOnlyForTheFirstUnitOfAUtf16Pair) {
  EXPECT_TRUE(wide_text::StartsPair(u'\xD800'));
  EXPECT_TRUE(wide_text::StartsPair(u'\xDBFF'));
  EXPECT_FALSE(wide_text::StartsPair(u'\xDC00'));
  EXPECT_FALSE(wide_text::StartsPair(u'\xD7FF'));
  EXPECT_FALSE(wide_text::StartsPair(U'\xD800'));
  EXPECT_EQ(wide_text::StartsPair(L'\xD800'), sizeof(wchar_t) == 2);
}

}  // namespace
