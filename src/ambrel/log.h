// The one form of every log statement of the library.
//
//   AMBREL_LOG_ERROR(kAmbrelSource, "StartRunExe", "opt = ", parameters);
//
// copies the suite's logger, asks it whether ERROR is enabled, and only then
// builds the message in log4cplus' per-thread stream: the pieces, then the
// function's name in parentheses. It hands the message to log4cplus with the
// fixed source name, the statement's line and the enclosing function's full
// signature. Wide pieces are converted for the logging library's character
// type; narrow pieces go in as they are.
#pragma once

#include <string>
#include <string_view>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "common/wide_text.h"
#include "imported/suite.h"

namespace ambrel::log {

// Source names that the log lines carry.
inline constexpr char kAmbrelSource[] = "Ambrel";
inline constexpr char kZipHelperSource[] = "..\\..\\sdk\\common\\Util\\Util\\ziphelper";

using Stream = log4cplus::tostringstream;

// A narrow piece in UTF-8 whatever the system's narrow encoding (a name as
// the system spells it); on POSIX a byte that is no UTF-8 goes as it is.
struct Utf8 {
  std::string_view text;
};

#if defined(UNICODE)
// Wide build of log4cplus: narrow texts are widened from the ANSI code page,
// as a Windows system's stream locale does (the C runtime's own "C" locale
// would widen each byte alone).
inline void Put(Stream& out, const std::wstring& text) { out << text; }
inline void Put(Stream& out, const wchar_t* text) { out << text; }
inline void Put(Stream& out, const std::string& text) { out << AnsiToWide(text); }
inline void Put(Stream& out, Utf8 text) {
  out << wide_text::FromUtf8<wchar_t>(text.text, wide_text::Invalid::kEscape);
}
#else
// Narrow build: wide texts are written as UTF-8.
inline void Put(Stream& out, const std::wstring& text) { out << WideToUtf8(text); }
inline void Put(Stream& out, const wchar_t* text) { out << WideToUtf8(text); }
inline void Put(Stream& out, const std::string& text) { out << text; }
inline void Put(Stream& out, Utf8 text) { out << text.text; }
#endif
inline void Put(Stream& out, const char* text) { Put(out, std::string(text)); }
// Anything else that can be streamed (numbers, test probes).
template <class T>
void Put(Stream& out, const T& value) {
  out << value;
}

template <class... Pieces>
void Error(const char* source, int line, const char* signature, const char* function,
           const Pieces&... pieces) {
  const log4cplus::Logger logger = GetLogger();
  if (!logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) return;
  Stream& message = log4cplus::detail::get_macro_body_oss();
  (Put(message, pieces), ...);
  Put(message, "(");
  Put(message, function);
  Put(message, ")");
  log4cplus::detail::macro_forced_log(logger, log4cplus::ERROR_LOG_LEVEL, message.str(), source,
                                      line, signature);
}

}  // namespace ambrel::log

// The statement's line and the enclosing function's signature are taken
// where the statement stands.
#define AMBREL_LOG_ERROR(source, function, ...) \
  ::ambrel::log::Error(source, __LINE__, LOG4CPLUS_MACRO_FUNCTION(), function, __VA_ARGS__)
