// The elevated script runner: its log lines and result for every outcome
// of the start and the wait, through a platform layer of the test's, and
// with real scripts that the system's elevated start runs (shell scripts
// on POSIX, batch files through the shell on Windows). How the POSIX start
// splits the parameters and finds its way to administrator rights is in
// run_exe_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collect/run_exe.h"
#include "platform/env.h"
#include "run_exe_fixture.h"
#include "support/scoped.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace {

using ambrel::StartRunExe;
using ambrel::testing::kScriptLineEnd;
using ambrel::testing::ReadFile;
using ambrel::testing::ScopedEnv;
using ambrel::testing::StartRunExeTest;
using Messages = std::vector<std::string>;

// A path in the library's form, with backslashes for separators.
std::string WindowsStyle(const std::filesystem::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

TEST_F(StartRunExeTest, NonZeroExitIsAStartedRunAndLogsOnlyTheParameters) {
  EXPECT_TRUE(StartRunExe(Script("fail.cmd", "exit 1\n", "exit /b 1\r\n"), ".\\log"));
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
  // A path with spaces and Windows separators, passed as it is. The batch
  // file waits for the second of two pings a second apart.
  const std::string script =
      Script("res/my scripts/slow run.cmd", "sleep 0.5\necho done > \"$1\"\n",
             "ping -n 2 127.0.0.1 >nul\r\necho done>\"%~1\"\r\n");
  EXPECT_TRUE(StartRunExe(WindowsStyle(script), marker.string()));
  EXPECT_EQ(ReadFile(marker), std::string("done") + kScriptLineEnd);
  EXPECT_EQ(log_.messages(), Messages{"opt = " + marker.string() + "(StartRunExe)"});
}

TEST_F(StartRunExeTest, EmptyParametersGiveNoArgument) {
  const std::filesystem::path report = dir_.path() / "count";
  const std::string script = Script("count.cmd", "echo $# > \"" + report.string() + "\"\n",
                                    "if \"%~1\"==\"\" (echo none>\"" + report.string() +
                                        "\") else (echo some>\"" + report.string() + "\")\r\n");
  EXPECT_TRUE(StartRunExe(script, ""));
  EXPECT_EQ(ReadFile(report), std::string(ambrel::testing::kPosix ? "0" : "none") + kScriptLineEnd);
  EXPECT_EQ(log_.messages(), Messages{"opt = (StartRunExe)"});
}

// A process that notes its waits and terminations; its wait succeeds.
class WaitableProcess : public platform::Process {
 public:
  WaitableProcess(int* waits, std::vector<unsigned>* terminations)
      : waits_(waits), terminations_(terminations) {}
  bool Wait() override {
    ++*waits_;
    return true;
  }
  void Terminate(unsigned exit_code) override { terminations_->push_back(exit_code); }

 private:
  int* waits_;
  std::vector<unsigned>* terminations_;
};

// Starts nothing: notes what it was asked to start, and then fails the
// start or hands back a waitable process.
class NotedStartEnv : public platform::EnvWrapper {
 public:
  explicit NotedStartEnv(bool starts) : EnvWrapper(platform::DefaultEnv()), starts_(starts) {}
  platform::Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                                 std::unique_ptr<platform::Process>* process) override {
    files.push_back(file);
    command_lines.push_back(parameters);
    if (!starts_) return platform::Status(platform::Status::Kind::kOther, "", "starting", "");
    *process = std::make_unique<WaitableProcess>(&waits, &terminations);
    return platform::Status();
  }
  std::vector<std::wstring> files;
  std::vector<std::wstring> command_lines;
  int waits = 0;
  std::vector<unsigned> terminations;

 private:
  bool starts_;
};

// The file and the parameters go to the start as they are, as one command
// line; only the start decides the result, and a started process is waited
// for and left alone.
TEST_F(StartRunExeTest, TheStartGetsTheCommandLineAndDecidesTheResult) {
  const std::string file = "D:\\tool\\res\\Collectlogs.cmd";
  struct Case {
    bool starts;
    std::string parameters;
    Messages messages;
  } cases[] = {
      {true, ".\\log", {"opt = .\\log(StartRunExe)"}},
      {true, "", {"opt = (StartRunExe)"}},
      {true, "\"a  b\" c\\\"d .\\log", {"opt = \"a  b\" c\\\"d .\\log(StartRunExe)"}},
      {false, ".\\log", {"opt = .\\log(StartRunExe)", "open exe failed(StartRunExe)"}},
      {false, "", {"opt = (StartRunExe)", "open exe failed(StartRunExe)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters + (c.starts ? ", started" : ", not started"));
    log_.clear();
    NotedStartEnv env(c.starts);
    const ScopedEnv noted(&env);
    EXPECT_EQ(StartRunExe(file, c.parameters), c.starts);
    EXPECT_EQ(log_.messages(), c.messages);
    ExpectLogForm();
    EXPECT_EQ(env.files, std::vector<std::wstring>{L"D:\\tool\\res\\Collectlogs.cmd"});
    EXPECT_EQ(env.command_lines,
              std::vector<std::wstring>{std::wstring(c.parameters.begin(), c.parameters.end())});
    EXPECT_EQ(env.waits, c.starts ? 1 : 0);
    EXPECT_TRUE(env.terminations.empty());
  }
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
  platform::Status StartElevated(const std::wstring&, const std::wstring&,
                                 std::unique_ptr<platform::Process>* process) override {
    if (hand_back_process_) *process = std::make_unique<UnwaitableProcess>(&terminations);
    return platform::Status();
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
