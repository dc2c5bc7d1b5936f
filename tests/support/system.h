// What the system the tests run on offers, for the rows of a table that
// only POSIX systems can set up: FIFOs and symbolic links (which Wine
// cannot create), and names that hold a backslash.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>

namespace ambrel::testing {

#if defined(_WIN32)
inline constexpr bool kPosix = false;
#else
inline constexpr bool kPosix = true;
#endif

// Makes a FIFO at `path`; false where there are none (Windows).
inline bool MakeFifo([[maybe_unused]] const std::filesystem::path& path) {
#if defined(_WIN32)
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// The line end that a script's echo writes: cmd.exe ends lines with CR LF.
inline constexpr const char* kScriptLineEnd = kPosix ? "\n" : "\r\n";

}  // namespace ambrel::testing
