// The check of an archive by zip readers that are not the writer's own:
// unzip, bsdtar and Python's zipfile, through check_zip.py beside this file.
// AMBREL_TEST_SOURCE_DIR names the source tree.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/system.h"
#include "support/temp_dir.h"

namespace ambrel::testing {

// A library path as the system names it.
inline std::string Posix(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// One member that an archive must hold, in archive order.
struct ExpectedMember {
  std::string name;
  std::string source;  // a file whose bytes the member holds; empty: not compared
  std::optional<std::uint64_t> size;
  std::optional<std::array<int, 6>> date_time;
};

#if defined(_WIN32)
// Under Wine the readers are the Linux programs themselves: Wine starts an
// ELF program as what it is, given its path on the Z: drive. It neither
// waits for such a program nor hands back its exit status, so the outcome
// comes in a file that appears once it is whole. Paths go to the readers as
// Wine maps them to the Unix file system.
inline std::string ReaderPath(const std::string& path) {
  const std::string name = WinePosixName(path);
  return name.empty() ? path : name;
}

inline bool RunCheck(const std::string& archive, const std::string& expected,
                     const TempDir& scratch, std::string* output) {
  const std::string result = scratch.str() + "\\result.txt";
  std::wstring command = L"Z:\\usr\\bin\\python3";
  for (const std::string& argument :
       {std::string(AMBREL_TEST_SOURCE_DIR) + "/tests/zip_readers/check_zip.py",
        ReaderPath(archive), ReaderPath(expected), ReaderPath(result)}) {
    command += L" \"" + std::filesystem::path(argument).wstring() + L"\"";
  }
  if (!StartCommand(std::move(command))) {
    *output = "cannot start the zip readers";
    return false;
  }
  // The readers take well under a second; a minute means they failed.
  for (int wait = 0; wait < 600 && !std::filesystem::exists(result); ++wait) ::Sleep(100);
  *output = ReadFile(result);
  if (output->empty()) *output = "the zip readers gave no result";
  return output->rfind("ok\n", 0) == 0;
}
#else
inline std::string ReaderPath(const std::string& path) { return Posix(path); }

inline bool RunCheck(const std::string& archive, const std::string& expected, const TempDir&,
                     std::string* output) {
  const std::string command = std::string("python3 '") + AMBREL_TEST_SOURCE_DIR +
                              "/tests/zip_readers/check_zip.py' '" + Posix(archive) + "' '" +
                              expected + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *output = "cannot run " + command;
    return false;
  }
  output->clear();
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output->append(chunk.data(), n);
  }
  return ::pclose(pipe) == 0;
}
#endif

// Runs unzip -t, bsdtar -tf and Python's zipfile on `archive` (a library
// path): true when each reads exactly `members` back; otherwise *output
// tells what differs.
inline bool RunReaders(const std::string& archive, const std::vector<ExpectedMember>& members,
                       std::string* output) {
  nlohmann::json list = nlohmann::json::array();
  for (const ExpectedMember& m : members) {
    nlohmann::json entry = {{"name", m.name}};
    if (!m.source.empty()) entry["source"] = ReaderPath(m.source);
    if (m.size) entry["size"] = *m.size;
    if (m.date_time) entry["date_time"] = *m.date_time;
    list.push_back(entry);
  }
  TempDir scratch;
  const std::string expected = scratch.str() + "/expected.json";
  std::ofstream(expected) << nlohmann::json{{"members", list}}.dump();
  return RunCheck(archive, expected, scratch, output);
}

}  // namespace ambrel::testing
