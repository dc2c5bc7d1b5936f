// Starting a process with administrator rights on POSIX: the parts that
// tests reach directly.
#pragma once

#include <string>
#include <vector>

namespace platform::posix {

// Splits a command line into arguments by the rules of CommandLineToArgvW
// for the arguments after the program name: spaces and tabs separate; a
// quote opens or closes a quoted part; 2n backslashes before a quote give n
// and the quote counts, 2n+1 give n and a literal quote; other backslashes
// are literal; inside quotes every third of a run of quotes is literal.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

// How a start gets administrator rights: directly when the process already
// has them, otherwise through the elevation prompt `helper`, an absolute
// path to a program that takes the command to run as its arguments.
struct Elevation {
  bool is_administrator = false;
  std::string helper;
};

// The system's: the effective user is root; /usr/bin/pkexec.
Elevation SystemElevation();
// What StartElevated uses: the system's, or the one a test set.
Elevation CurrentElevation();
// Makes StartElevated use `elevation` instead; null restores the system's.
// The object must outlive its use.
void SetElevationForTesting(const Elevation* elevation);

}  // namespace platform::posix
