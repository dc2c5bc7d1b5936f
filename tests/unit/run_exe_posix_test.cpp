// The elevated script runner on the POSIX start: the parameters split as
// Windows splits a command line, and no start without administrator rights
// and a way to them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collect/run_exe.h"
#include "run_exe_fixture.h"
#include "support/scoped_elevation.h"
#include "support/temp_dir.h"

namespace {

using ambrel::StartRunExe;
using ambrel::testing::ReadFile;
using ambrel::testing::ScopedElevation;
using ambrel::testing::StartRunExeTest;
using Messages = std::vector<std::string>;

TEST_F(StartRunExeTest, ParametersReachTheScriptAsWindowsSplitsThem) {
  const std::filesystem::path report = dir_.path() / "args";
  // The script prints its argument count first and then each argument in brackets, so an empty
  // argument still shows as [].
  const std::string script =
      Script("args.sh", "printf '[%s]\\n' \"$#\" \"$@\" > \"" + report.string() + "\"\n", "");
  // In the last part, the doubled quote after x gives a literal quote and ends the quoting. The
  // pair after y opens and closes nothing, so the next space splits: x "y and z, six arguments in
  // all.
  const std::string parameters = "\"a  b\" c\\\"d \"\" .\\log \"x \"\"y\"\" z\"";
  EXPECT_TRUE(StartRunExe(script, parameters));
  EXPECT_EQ(ReadFile(report), "[6]\n[a  b]\n[c\"d]\n[]\n[.\\log]\n[x \"y]\n[z]\n");
  EXPECT_EQ(log_.messages(), Messages{"opt = " + parameters + "(StartRunExe)"});
}

TEST_F(StartRunExeTest, WithoutRootAndWithoutAnElevationHelperTheStartFails) {
  // Nothing creates this file in the test directory, so the helper's path leads nowhere.
  const ScopedElevation no_helper({false, (dir_.path() / "no-pkexec").string()});
  const std::filesystem::path marker = dir_.path() / "ran";
  EXPECT_FALSE(StartRunExe(Script("mark.sh", "echo ran > \"$1\"\n", ""), marker.string()));
  // The script would create the marker from its first argument, so its absence shows that nothing
  // ran.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(log_.messages(), (Messages{"opt = " + marker.string() + "(StartRunExe)",
                                       "open exe failed(StartRunExe)"}));
}

}  // namespace
