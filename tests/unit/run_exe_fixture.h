// What the tests of the elevated script runner share (run_exe_test.cpp and
// the POSIX-only run_exe_posix_test.cpp): scripts in a test directory,
// started as for an administrator, and the form of the runner's log lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/scoped_elevation.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace ambrel::testing {

class StartRunExeTest : public ::testing::Test {
 protected:
  // A script that the system's elevated start runs: on POSIX a shell
  // script of `shell` lines, on Windows a batch file of `batch` lines.
  std::string Script(const std::string& name, const std::string& shell,
                     const std::string& batch) const {
    const std::filesystem::path file =
        dir_.Write(name, kPosix ? "#!/bin/sh\n" + shell : "@echo off\r\n" + batch);
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    return file.string();
  }
  // Every line is an ERROR of the collection entry, from StartRunExe.
  void ExpectLogForm() const {
    for (const auto& event : log_.events()) {
      EXPECT_EQ(event.level, 40000) << event.message;
      EXPECT_EQ(event.file, "Ambrel") << event.message;
      EXPECT_NE(event.function.find("StartRunExe"), std::string::npos) << event.function;
    }
  }

  TempDir dir_;
  ScopedDirectStart direct_;
  LogCapture log_;
};

}  // namespace ambrel::testing
