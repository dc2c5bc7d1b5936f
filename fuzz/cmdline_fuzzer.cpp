// Arbitrary bytes as command lines split as Windows splits them. The bytes
// are read as UTF-8; a byte that starts no valid sequence stands for the
// code point of its value. The whole input is one line (a NUL byte reads as
// a space); the pieces between NUL bytes are also a list of arguments that
// must come back from their quoted, joined form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "posix/posix_process.h"

namespace {

using platform::posix::SplitCommandLine;
using Arguments = std::vector<std::wstring>;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::wstring Decode(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  std::size_t i = 0;
  while (i < size) {
    char32_t value = 0;
    std::size_t length = utf8::DecodeOne(data + i, size - i, &value);
    if (length == 0) {
      value = data[i];
      length = 1;
    }
    text.push_back(static_cast<wchar_t>(value));
    i += length;
  }
  return text;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The quoting that the splitting undoes: an argument that is not empty and
// has no blank or quote stays as it is; any other goes in quotes, with a
// backslash before each of its quotes and the backslashes before a quote or
// before the closing quote doubled.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring Join(const Arguments& arguments) {
  std::wstring line;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (k > 0) line.push_back(L' ');
    line += Quote(arguments[k]);
  }
  return line;
}

// What a line without quotes gives: the runs between blanks, backslashes
// and all.
Arguments SplitAtBlanks(const std::wstring& line) {
  Arguments arguments;
  std::size_t start = 0;
  while (true) {
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start == line.size()) return arguments;
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    arguments.push_back(line.substr(start, end - start));
    start = end;
  }
}

// The characters that the splitting neither drops nor adds, in order: all
// but blanks, quotes and backslashes.
std::wstring Ordinary(const std::wstring& text) {
  std::wstring kept;
  for (const wchar_t c : text) {
    if (!IsBlank(c) && c != L'"' && c != L'\\') kept.push_back(c);
  }
  return kept;
}

void CheckLine(const std::wstring& line) {
  const Arguments arguments = SplitCommandLine(line);
  std::wstring all;
  for (const std::wstring& argument : arguments) {
    Check(argument.find(L'\0') == std::wstring::npos);
    all += argument;
  }
  // Every character of an argument comes from one of the line.
  Check(all.size() <= line.size());
  Check(Ordinary(all) == Ordinary(line));
  Check(arguments.empty() == (line.find_first_not_of(L" \t") == std::wstring::npos));
  if (line.find(L'"') == std::wstring::npos) Check(arguments == SplitAtBlanks(line));
  Check(SplitCommandLine(Join(arguments)) == arguments);
}

void CheckList(const std::uint8_t* data, std::size_t size) {
  Arguments arguments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      arguments.push_back(Decode(data + start, i - start));
      start = i + 1;
    }
  }
  Check(SplitCommandLine(Join(arguments)) == arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring line = Decode(data, size);
  for (wchar_t& c : line) {
    if (c == L'\0') c = L' ';
  }
  CheckLine(line);
  CheckList(data, size);
  return 0;
}
