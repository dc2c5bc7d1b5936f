// The check of an archive by zip readers that are not the writer's own:
// unzip, bsdtar and Python's zipfile, through check_zip.py beside this file.
// AMBREL_TEST_SOURCE_DIR names the source tree.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Runs unzip -t, bsdtar -tf and Python's zipfile on `archive` (a library
// path): true when each reads exactly `members` back; otherwise *output
// tells what differs.
inline bool RunReaders(const std::string& archive, const std::vector<ExpectedMember>& members,
                       std::string* output) {
  nlohmann::json list = nlohmann::json::array();
  for (const ExpectedMember& m : members) {
    nlohmann::json entry = {{"name", m.name}};
    if (!m.source.empty()) entry["source"] = Posix(m.source);
    if (m.size) entry["size"] = *m.size;
    if (m.date_time) entry["date_time"] = *m.date_time;
    list.push_back(entry);
  }
  TempDir scratch;
  const std::string expected = scratch.str() + "/expected.json";
  std::ofstream(expected) << nlohmann::json{{"members", list}}.dump();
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

}  // namespace ambrel::testing
