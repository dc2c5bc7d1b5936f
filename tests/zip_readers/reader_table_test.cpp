// An archive of ASCII, Chinese, Cyrillic and emoji names in nested folders,
// written by the library, in four outside readers: each lists every name
// intact and extracts the tree that it is known to give, the archive's
// "made by" keeps the most names intact, and the README's table of readers
// says what they do (reader_table.py beside this file).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zip/ziphelper.h"

namespace {

using ambrel::ZipHelper;
using ambrel::testing::LogCapture;
using ambrel::testing::TempDir;

TEST(ZipReaders, EveryReaderShowsEveryNameAndTheReadmeSaysHow) {
  TempDir dir;
  LogCapture log;
  const std::vector<std::string> files = {
      "app.log",         "Event/System.txt", "Event/old/a.txt", "日志/内核.txt",
      "Журнал/файл.txt", "Журнал/日志.txt",  "😀/🎉.txt",       "emoji😀.txt",
  };
  for (const std::string& file : files) dir.Write("log/Stabilitylog/" + file, file);
  ZipHelper zip;
  zip.AddDir((dir.str() + "/log/Stabilitylog").c_str(), (dir.str() + "/log/").c_str());
  ASSERT_EQ(zip.files().size(), files.size());
  const std::string archive = dir.str() + "/log/Stabilitylog.zip";
  bool whole = false;
  ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole));
  EXPECT_TRUE(whole);
  EXPECT_TRUE(log.events().empty());

  nlohmann::json names = nlohmann::json::array();
  for (const auto& [source, member] : zip.files()) names.push_back(member.name);
  const std::string names_file = dir.str() + "/names.json";
  std::ofstream(names_file) << nlohmann::json{{"names", names}}.dump();

  const std::string source_dir = AMBREL_TEST_SOURCE_DIR;
  const std::string command = "python3 '" + source_dir + "/tests/zip_readers/reader_table.py' '" +
                              archive + "' '" + names_file + "' '" + source_dir +
                              "/README.md' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> chunk{};
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), n);
  }
  EXPECT_EQ(::pclose(pipe), 0) << output;
}

}  // namespace
