// An archive past the 16-bit member counts of zip's end record, read back
// by outside readers. (The sources and archives past 4 GiB take minutes:
// they are in the benchmarks.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zip/ziphelper.h"
#include "zip_readers/zip_test_support.h"

namespace {

using ambrel::ZipHelper;
using ambrel::testing::ExpectedMember;
using ambrel::testing::LogCapture;
using ambrel::testing::ReadersAccept;
using ambrel::testing::TempDir;

// 65,535 members already fill the 16-bit counts; 65,600 overflow them.
TEST(ZipLimits, MoreMembersThanSixteenBitCounts) {
  TempDir dir;
  LogCapture log;
  constexpr std::size_t kFiles = 65'600;
  for (std::size_t i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06zu.txt", i);
    dir.Write(std::string("logs/") + name, name);
  }
  ZipHelper all;
  all.AddDir((dir.str() + "\\logs").c_str(), (dir.str() + "\\").c_str());
  ASSERT_EQ(all.files().size(), kFiles);

  for (const std::size_t count : {std::size_t{65'535}, kFiles}) {
    ZipHelper zip;
    std::vector<ExpectedMember> members;
    for (const auto& [source, member] : all.files()) {
      if (members.size() == count) break;
      zip.AddFile(source.c_str(), member.name.c_str());
      members.push_back({member.name, "", sizeof "f000000.txt" - 1, {}});
    }
    const std::string archive = dir.str() + "\\many.zip";
    bool whole = false;
    ASSERT_TRUE(zip.ToZip(archive.c_str(), &whole)) << count;
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ReadersAccept(archive, members)) << count;
  }
  EXPECT_TRUE(log.events().empty());
}

}  // namespace
