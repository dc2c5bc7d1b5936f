// The elevated script runner with real scripts, its log lines, and its
// handling of a failed wait.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "collect/run_exe.h"
#include "platform/env.h"
#include "posix/posix_process.h"
#include "support/log_capture.h"
#include "support/scoped.h"
#include "support/scoped_elevation.h"
#include "support/temp_dir.h"

namespace {

using ambrel::testing::ScopedElevation;

using ambrel::testing::ScopedEnv;

using ambrel::StartRunExe;
using ambrel::testing::LogCapture;
using Messages = std::vector<std::string>;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A path in the library's form, with backslashes for separators.
std::string WindowsStyle(const std::filesystem::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

class StartRunExeTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) const {
    const std::filesystem::path file = dir_.Write(name, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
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

  ambrel::testing::TempDir dir_;
  // The tests run as root; the start is direct unless a test says otherwise.
  ScopedElevation root_{{true, ""}};
  LogCapture log_;
};

TEST_F(StartRunExeTest, NonZeroExitIsAStartedRunAndLogsOnlyTheParameters) {
  EXPECT_TRUE(StartRunExe(Script("fail.sh", "exit 1\n"), ".\\log"));
  EXPECT_EQ(log_.messages(), Messages{"opt = .\\log(StartRunExe)"});
  ExpectLogForm();
}

TEST_F(StartRunExeTest, MissingFileIsAFailedStart) {
  EXPECT_FALSE(StartRunExe(WindowsStyle(dir_.path() / "Collectlogs.cmd"), ".\\log"));
  EXPECT_EQ(log_.messages(),
            (Messages{"opt = .\\log(StartRunExe)", "open exe failed(StartRunExe)"}));
  ExpectLogForm();
}

TEST_F(StartRunExeTest, WaitsUntilTheScriptHasEnded) {
  const std::filesystem::path marker = dir_.path() / "done";
  // A path with spaces and Windows separators, passed as it is.
  const std::string script =
      Script("res/my scripts/slow run.sh", "sleep 0.5\necho done > \"$1\"\n");
  EXPECT_TRUE(StartRunExe(WindowsStyle(script), marker.string()));
  EXPECT_EQ(ReadFile(marker), "done\n");
  EXPECT_EQ(log_.messages(), Messages{"opt = " + marker.string() + "(StartRunExe)"});
}

TEST_F(StartRunExeTest, ParametersReachTheScriptAsWindowsSplitsThem) {
  const std::filesystem::path report = dir_.path() / "args";
  const std::string script =
      Script("args.sh", "printf '[%s]\\n' \"$#\" \"$@\" > \"" + report.string() + "\"\n");
  const std::string parameters = "\"a  b\" c\\\"d \"\" .\\log \"x \"\"y\"\" z\"";
  EXPECT_TRUE(StartRunExe(script, parameters));
  EXPECT_EQ(ReadFile(report), "[6]\n[a  b]\n[c\"d]\n[]\n[.\\log]\n[x \"y]\n[z]\n");
  EXPECT_EQ(log_.messages(), Messages{"opt = " + parameters + "(StartRunExe)"});
}

TEST_F(StartRunExeTest, EmptyParametersGiveNoArgument) {
  const std::filesystem::path report = dir_.path() / "count";
  EXPECT_TRUE(StartRunExe(Script("count.sh", "echo $# > \"" + report.string() + "\"\n"), ""));
  EXPECT_EQ(ReadFile(report), "0\n");
  EXPECT_EQ(log_.messages(), Messages{"opt = (StartRunExe)"});
}

TEST_F(StartRunExeTest, WithoutRootAndWithoutAnElevationHelperTheStartFails) {
  const ScopedElevation no_helper({false, (dir_.path() / "no-pkexec").string()});
  const std::filesystem::path marker = dir_.path() / "ran";
  EXPECT_FALSE(StartRunExe(Script("mark.sh", "echo ran > \"$1\"\n"), marker.string()));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(log_.messages(), (Messages{"opt = " + marker.string() + "(StartRunExe)",
                                       "open exe failed(StartRunExe)"}));
}

// A process whose wait fails, and that notes how it was terminated.
class UnwaitableProcess : public platform::Process {
 public:
  explicit UnwaitableProcess(std::vector<unsigned>* terminations) : terminations_(terminations) {}
  bool Wait() override { return false; }
  void Terminate(unsigned exit_code) override { terminations_->push_back(exit_code); }

 private:
  std::vector<unsigned>* terminations_;
};

// Starts nothing; hands back an unwaitable process, or none.
class UnwaitableEnv : public platform::EnvWrapper {
 public:
  explicit UnwaitableEnv(bool hand_back_process)
      : EnvWrapper(platform::DefaultEnv()), hand_back_process_(hand_back_process) {}
  bool StartElevated(const std::wstring&, const std::wstring&,
                     std::unique_ptr<platform::Process>* process) override {
    if (hand_back_process_) *process = std::make_unique<UnwaitableProcess>(&terminations);
    return true;
  }
  std::vector<unsigned> terminations;

 private:
  bool hand_back_process_;
};

TEST_F(StartRunExeTest, FailedWaitLogsATimeoutAndTerminates) {
  for (const bool hand_back_process : {true, false}) {
    log_.clear();
    UnwaitableEnv env(hand_back_process);
    const ScopedEnv faulty(&env);
    EXPECT_TRUE(StartRunExe("D:\\tool\\res\\Collectlogs.cmd", ".\\log"));
    EXPECT_EQ(log_.messages(),
              (Messages{"opt = .\\log(StartRunExe)",
                        "process timeout: D:\\tool\\res\\Collectlogs.cmd(StartRunExe)"}));
    ExpectLogForm();
    EXPECT_EQ(env.terminations,
              hand_back_process ? std::vector<unsigned>{0} : std::vector<unsigned>{});
  }
}

}  // namespace
