// The POSIX platform layer's paths, times and locale, and the executable's
// directory built on them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "collect/exe_dir.h"
#include "kt_suite/suite.h"
#include "platform/env.h"
#include "posix/posix_env.h"
#include "support/executable_env.h"
#include "support/scoped.h"

namespace {

using ambrel::testing::ScopedEnvVar;

using platform::CurrentEnv;
using platform::FileTime;

// A FILETIME for a UTC calendar time.
FileTime FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  // FILETIME counts steps of 100 nanoseconds from 1601, Unix time counts seconds from 1970. The
  // start of 1970 therefore becomes 11644473600 * 10000000 = 116444736000000000.
  const std::int64_t unix_seconds =
      ambrel::testing::UtcSeconds(year, month, day, hour, minute, second);
  // The offset is added while the value is still signed, so a time before 1970, negative in Unix
  // seconds, comes out right.
  return static_cast<FileTime>(unix_seconds + 11644473600LL) * 10000000ULL;
}

// The paths need not exist, as only their text is worked on. Both separators divide components and
// are kept as written: in "/tmp/./host/../x\\y" the dot goes, "host" and ".." cancel out, and
// "/tmp/x\\y" remains. A ".." with nothing before it to remove is dropped.
TEST(PosixEnv, CanonicalizeRemovesDotAndDotDotLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"D:\\tool\\log\\.\\a.txt", "D:\\tool\\log\\a.txt"},
      {"D:\\tool\\log\\x\\..\\a.txt", "D:\\tool\\log\\a.txt"},
      {"D:\\..\\a.txt", "D:\\a.txt"},
      {"/tmp/host\\log\\Stabilitylog\\a", "/tmp/host\\log\\Stabilitylog\\a"},
      {"/tmp/./host/../x\\y", "/tmp/x\\y"},
      {"/a/b/", "/a/b/"},
      {"C:\\\\log\\Stabilitylog", "C:\\\\log\\Stabilitylog"},  // only dots go
      {"a\\.\\b", "a\\b"},
      {"/", "/"},
      {".hidden\\..x", ".hidden\\..x"},
      // Dots inside names, or more than two, are no components to drop.
      {"/a.b/c..\\...\\x.", "/a.b/c..\\...\\x."},
      {"..\\a", "a"},
      {"a\\..", ""},
      {"C:.\\a", "C:a"},
      {"/a/b/.", "/a/b/"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(CurrentEnv().CanonicalizePath(c.in, &out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(PosixEnv, CanonicalizeFailsBeyondThePathLimit) {
  std::string out = "unchanged";
  // The slash makes this PATH_MAX + 11 characters. A failed call must leave the output as it was.
  EXPECT_FALSE(CurrentEnv().CanonicalizePath("/" + std::string(PATH_MAX + 10, 'a'), &out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(CurrentEnv().MaxPath(), static_cast<std::size_t>(PATH_MAX));
}

// The library widens names with the suite's conversions, and the layer
// narrows them again for the system: both must map every name alike, so
// that it still names the same file.
TEST(PosixEnv, SystemNamesMapAsTheSuiteMapsThem) {
  // Valid UTF-8 gives one wide character for each code point. A byte that does not decode becomes
  // 0xDC00 plus its value, so E9 turns into DCE9 and a cut-off sequence of three bytes into three
  // characters. Encoded surrogates count as undecodable too, which keeps the way back unambiguous.
  const struct {
    std::string name;
    std::wstring wide;
  } cases[] = {
      {"Stabilitylog", L"Stabilitylog"},
      {"\xE7\xA8\xB3\xE5\xAE\x9A.log", L"\u7A33\u5B9A.log"},
      {"\xF0\x9F\x98\x80.log", L"\U0001F600.log"},
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"caf\xE9.log", L"caf\xDCE9.log"},
      {"\xF0\x9F\x98", L"\xDCF0\xDC9F\xDC98"},
      {"\xED\xA0\xBD\xED\xB8\x80", L"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes that are not valid text, so a failure message stays
    // readable.
    SCOPED_TRACE(::testing::PrintToString(c.name));
    // The layer's conversion and the suite's are each held to the same table, in both directions.
    EXPECT_EQ(platform::posix::WideName(c.name), c.wide);
    EXPECT_EQ(AnsiToWide(c.name), c.wide);
    EXPECT_EQ(platform::posix::NarrowName(c.wide), c.name);
    EXPECT_EQ(WideToUtf8(c.wide), c.name);
  }
}

// A root keeps its separator: "/host" gives "/", and "C:\\Host.exe" gives "C:\\", because "C:"
// alone would mean the current directory of that drive.
TEST(PosixEnv, StripFileSpecDropsTheLastElementAndKeepsARoot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/host/PcDiagHost", "/opt/host"},
      {"/host", "/"},
      {"C:\\Tools\\Host.exe", "C:\\Tools"},
      {"C:\\Host.exe", "C:\\"},
      {"Host.exe", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CurrentEnv().StripFileSpec(c.in), c.out) << c.in;
}

TEST(PosixEnv, DosDateTimeWords) {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  ASSERT_TRUE(CurrentEnv().ToDosDateTime(FileTimeOf(2021, 3, 15, 14, 30, 42), &date, &time));
  // The year since 1980, the month and the day share the word: 41 << 9 is 0x5200, 3 << 5 is 0x60
  // and 15 is 0x0F.
  EXPECT_EQ(date, 0x526F);
  // 14 << 11 is 0x7000, 30 << 5 is 0x3C0, and 42 seconds are stored as 21, or 0x15.
  EXPECT_EQ(time, 0x73D5);
  ASSERT_TRUE(CurrentEnv().ToDosDateTime(FileTimeOf(1980, 1, 1, 0, 0, 1), &date, &time));
  EXPECT_EQ(date, 0x0021);
  EXPECT_EQ(time, 0);  // seconds in two-second steps
  ASSERT_TRUE(CurrentEnv().ToDosDateTime(FileTimeOf(2107, 12, 31, 23, 59, 59), &date, &time));
  // 2107 is the last year that fits, as 127 fills the seven bits kept for it.
  EXPECT_EQ(date, (127 << 9) | (12 << 5) | 31);
  // One second before the first date that can be stored; the next check is one second after the
  // last.
  EXPECT_FALSE(CurrentEnv().ToDosDateTime(FileTimeOf(1979, 12, 31, 23, 59, 59), &date, &time));
  EXPECT_FALSE(CurrentEnv().ToDosDateTime(FileTimeOf(2108, 1, 1, 0, 0, 0), &date, &time));
}

TEST(PosixEnv, LocalTimeUsesTheOffsetInForceNow) {
  const FileTime utc = FileTimeOf(2021, 3, 15, 12, 0, 0);
  FileTime local = 0;
  {
    // A TZ offset is what must be added to local time to get UTC, hence the minus sign for a zone
    // in the east.
    ScopedEnvVar tz("TZ", "UTC-3");  // three hours east of UTC, all year
    ASSERT_TRUE(CurrentEnv().ToLocalFileTime(utc, &local));
    EXPECT_EQ(local, utc + 3ULL * 3600 * 10000000);
  }
  {
    ScopedEnvVar tz("TZ", "UTC");
    ASSERT_TRUE(CurrentEnv().ToLocalFileTime(utc, &local));
    EXPECT_EQ(local, utc);
  }
}

// LC_ALL wins over LC_MESSAGES, and that over LANG: zh_CN, en_GB and de_DE together give zh-CN.
// The codeset and the modifier are cut off, the underscore becomes a hyphen, and letter case is
// kept.
TEST(PosixEnv, UserLocaleNameInTheWindowsForm) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const wchar_t* expected;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", L"zh-CN"},
      {nullptr, nullptr, "zh_TW", L"zh-TW"},
      {nullptr, nullptr, "de_DE.UTF-8@euro", L"de-DE"},
      {nullptr, nullptr, "C", L""},
      {nullptr, nullptr, "POSIX", L""},
      {nullptr, nullptr, "C.UTF-8", L""},
      {nullptr, nullptr, nullptr, L""},
      {"", "", "zh_CN.UTF-8", L"zh-CN"},
      {nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", L"en-GB"},
      {"zh_CN", "en_GB", "de_DE", L"zh-CN"},
      {"zh_cn.utf8", nullptr, nullptr, L"zh-cn"},
  };
  for (const Case& c : cases) {
    // All three are set or cleared for every row, since a value from the environment the tests run
    // in could otherwise win.
    ScopedEnvVar all("LC_ALL", c.all);
    ScopedEnvVar messages("LC_MESSAGES", c.messages);
    ScopedEnvVar lang("LANG", c.lang);
    EXPECT_EQ(CurrentEnv().UserLocaleName(), c.expected) << (c.lang ? c.lang : "(unset)");
  }
}

// Settings beside those of the environment test above: a modifier without a
// codeset, no territory, and bytes that are not UTF-8, which keep naming the
// same bytes.
TEST(PosixEnv, LocaleNameFromSettingKeepsLanguageAndTerritory) {
  // Every underscore becomes a hyphen, also the second one in ca_ES_valencia. In the last row the
  // byte FF cannot be decoded and becomes DCFF, while C3 A9 is valid and becomes E9.
  struct Case {
    std::string setting;
    std::wstring expected;
  } cases[] = {
      {"sr_RS@latin", L"sr-RS"},
      {"POSIX@x", L""},
      {"de", L"de"},
      {"", L""},
      {".UTF-8", L""},
      {"ca_ES_valencia", L"ca-ES-valencia"},
      {"Cy_GB", L"Cy-GB"},
      {"x\xff_\xc3\xa9", L"x\xdcff-\xe9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::posix::LocaleNameFromSetting(c.setting), c.expected) << c.setting;
  }
}

TEST(GetExeDir, IsTheDirectoryOfTheRunningProgram) {
  // The kernel's link to the running program gives an expected value that does not depend on the
  // code under test.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ambrel::GetExeDir(), exe.parent_path().string());
}

TEST(GetExeDir, RootsAndFailures) {
  struct Case {
    const char* exe;
    const char* dir;
  } cases[] = {{"/host", "/"},
               {"/opt/diag/host", "/opt/diag"},
               {"", ""},
               // The library's paths would name another folder, "/opt/a/b".
               {"/opt/a\\b/host", ""},
               {"/opt/diag/host\\x", ""}};
  for (const Case& c : cases) {
    ambrel::testing::ExecutableEnv env(c.exe);
    // The replacement is global, so it is in force for everything that asks for the environment
    // until it is taken out.
    platform::SetEnvForTesting(&env);
    // An EXPECT rather than an ASSERT, so that a mismatch still reaches the reset below.
    EXPECT_EQ(ambrel::GetExeDir(), c.dir) << c.exe;
    // Must come before env is destroyed at the end of this pass, or the global pointer would
    // outlive its object.
    platform::SetEnvForTesting(nullptr);
  }
}

}  // namespace
