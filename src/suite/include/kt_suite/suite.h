// The suite's services, which its installation supplies beside the
// library: its string conversions and the logger that every log line goes
// to.
#pragma once

#include <string>

#include <log4cplus/logger.h>

#if defined(_WIN32)
#if defined(KT_SUITE_BUILD)
#define KT_SUITE_API __declspec(dllexport)
#else
#define KT_SUITE_API __declspec(dllimport)
#endif
#else
#define KT_SUITE_API __attribute__((visibility("default")))
#endif

// Narrow text in the system's ANSI code page to wide text.
KT_SUITE_API std::wstring AnsiToWide(const std::string& text);
// Wide text to UTF-8.
KT_SUITE_API std::string WideToUtf8(const std::wstring& text);
// NUL-terminated narrow characters in the ANSI code page to wide text; the
// text ends at the first NUL. Null gives an empty text.
KT_SUITE_API std::wstring CharsToWide(const char* text);

// The one logger of the suite, valid for the life of the process.
KT_SUITE_API const log4cplus::Logger& GetLogger();
