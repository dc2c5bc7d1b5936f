// The POSIX elevated start: command-line splitting, the pidfd handle, the
// start through an elevation helper, and what the started process gets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "posix/posix_process.h"
#include "support/scoped_elevation.h"
#include "support/temp_dir.h"

namespace {

using ambrel::testing::ScopedElevation;

using platform::posix::Elevation;
using platform::posix::SplitCommandLine;

// Each row is split on its own and must match in both the number and the text of its arguments.
// Before a quote, backslashes count in pairs: each pair gives one backslash, and an odd one left
// over makes the quote literal. So three backslashes, a quote and b give one backslash, a literal
// quote and b, while two backslashes leave the quote free to open a quoted part.
TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {L"", {}},
      {L" \t  ", {}},
      {L".\\log", {L".\\log"}},
      {L"  a   b\tc  ", {L"a", L"b", L"c"}},
      {L"C:\\Program Files\\x", {L"C:\\Program", L"Files\\x"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"ab\"c d\"e", {L"abc de"}},
      {L"\"\"", {L""}},
      {L"a \"\" b", {L"a", L"", L"b"}},
      {L"\"unterminated a  b", {L"unterminated a  b"}},
      // Backslashes are literal unless a quote follows them.
      {L"a\\\\b \\", {L"a\\\\b", L"\\"}},
      {L"a\\\"b", {L"a\"b"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\\\\\"b", {L"a\\\"b"}},
      {L"\"c:\\dir\\\\\" x", {L"c:\\dir\\", L"x"}},
      // Runs of quotes: inside quotes every third is literal.
      {L"\"a \"\"b\"\" c\"", {L"a \"b", L"c"}},
      {L"\"\"\"a\"\"\"", {L"\"a\""}},
      {L"\"\"\"\"\"\" x", {L"\"\"", L"x"}},
      {L"a\"\"b", {L"ab"}},
  };
  for (const Case& c : cases) {
    // A narrow stream does not print wide text, so the failing line is converted through a path
    // first.
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments)
        << "line: " << std::string(std::filesystem::path(c.line).string());
  }
}

// A file that cannot be opened reads as an empty string, so a report that was never written shows
// up as a failed comparison and not as an exception.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The working directory belongs to the whole process, so the change lasts just as long as the
// object. The saved directory must still exist when the object goes.
class ScopedCurrentDirectory {
 public:
  // The old directory is saved before the change. If the change throws, no destructor runs, and
  // none is needed.
  explicit ScopedCurrentDirectory(const std::filesystem::path& directory)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedCurrentDirectory() { std::filesystem::current_path(saved_); }
  // A copy would switch the directory back a second time, perhaps in the middle of another scope.
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

class ElevatedStart : public ::testing::Test {
 protected:
  // Writes a script below the temporary directory; returns its path.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    // The mode is set after writing, and chmod applies it exactly, whatever the umask is.
    const std::filesystem::path file = dir_.Write(name, body);
    ::chmod(file.c_str(), mode);
    return file.string();
  }
  // An elevation helper that behaves as pkexec does when it is granted: it
  // runs its arguments as a command, in another working directory.
  Elevation GrantingHelper() const {
    // False with a path selects the helper, whereas true with an empty path starts directly. The
    // exec keeps the helper's process id for the command, and the quoted "$@" keeps arguments with
    // spaces whole.
    return {false, Script("helper/grant", "#!/bin/sh\ncd /\nexec \"$@\"\n")};
  }

  bool Start(const std::string& file, const std::wstring& parameters,
             std::unique_ptr<platform::Process>* process) const {
    return platform::DefaultEnv()
        .StartElevated(std::filesystem::path(file).wstring(), parameters, process)
        .ok();
  }

  ambrel::testing::TempDir dir_;
};

// The script exits with 3 and the first Wait still succeeds: its result tells whether the wait
// worked, not how the process ended.
TEST_F(ElevatedStart, WaitEndsWithTheProcessAndFailsOnceItWasReaped) {
  const ScopedElevation root({true, ""});
  std::unique_ptr<platform::Process> process;
  ASSERT_TRUE(Start(Script("exit3.sh", "exit 3\n"), L"", &process));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->Wait());
  EXPECT_FALSE(process->Wait());  // nothing left to wait for
}

// The marker would be written after 20 seconds by the script's own shell. Its absence after Wait
// shows that the shell ended before it got that far.
TEST_F(ElevatedStart, TerminateEndsARunningProcess) {
  const ScopedElevation root({true, ""});
  const std::filesystem::path marker = dir_.path() / "late";
  std::unique_ptr<platform::Process> process;
  // The quotes keep the marker path one argument even if the temporary directory has a space in
  // its name.
  ASSERT_TRUE(Start(Script("slow.sh", "sleep 20\necho late > \"$1\"\n"),
                    L"\"" + marker.wstring() + L"\"", &process));
  ASSERT_NE(process, nullptr);
  process->Terminate(0);
  EXPECT_TRUE(process->Wait());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// What the started process gets, started directly and through a helper.
class StartedProcess : public ElevatedStart, public ::testing::WithParamInterface<bool> {};

TEST_P(StartedProcess, KeepsTheCallersDirectoryAndGetsOnlyTheNullDevice) {
  const bool through_helper = GetParam();
  const ScopedElevation elevation(through_helper ? GrantingHelper() : Elevation{true, ""});
  const std::filesystem::path work = dir_.path() / "work dir";
  std::filesystem::create_directories(work);
  // Inside $(...), $$ is still the process id of the script's shell. The links therefore show the
  // shell's own descriptors and not the pipe that collects the output of readlink.
  Script("work dir/probe.sh",
         "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
         "err=$(readlink /proc/$$/fd/2)\n"
         "if [ -e /proc/$$/fd/90 ]; then leak=leaked; else leak=none; fi\n"
         "printf '%s\\n' \"$in\" \"$out\" \"$err\" \"$leak\" \"$(pwd)\" \"$@\" > report\n",
         0644);
  // A descriptor of the host that a child must not inherit.
  const int host_fd = ::open("/dev/null", O_RDONLY);
  // The copy that dup2 makes has no close-on-exec flag, so descriptor 90 would reach the child
  // unless the start itself closes it.
  ASSERT_EQ(::dup2(host_fd, 90), 90);
  ::close(host_fd);

  std::unique_ptr<platform::Process> process;
  {
    // The script name and its report are both relative to this directory. The granting helper
    // changes to the root directory, so the start has to carry the caller's directory across for
    // either to be found.
    const ScopedCurrentDirectory in_work(work);
    ASSERT_TRUE(Start("probe.sh", L"one \"t w o\"", &process));  // relative to it
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(process->Wait());
  }
  ::close(90);
  // The last two lines are the arguments: "t w o" on one line shows that it was not split again on
  // the way.
  EXPECT_EQ(ReadFile(work / "report"),
            "/dev/null\n/dev/null\n/dev/null\nnone\n" + work.string() + "\none\nt w o\n");
}

// Bool() yields false for the direct start and true for the start through the helper.
INSTANTIATE_TEST_SUITE_P(DirectlyAndThroughHelper, StartedProcess, ::testing::Bool());

// The script tells its shell by BASH_VERSION. Bash sets that even when it is called sh, so the
// rows that expect "sh" need a system whose sh is another shell.
TEST_F(ElevatedStart, ExecutableFileRunsByItsOwnInterpreterOtherwiseByTheShell) {
  const ScopedElevation root({true, ""});
  struct Case {
    mode_t mode;
    const char* first_line;
    const char* shell;
  } cases[] = {
      {0755, "#!/bin/bash\n", "bash"},
      {0644, "#!/bin/bash\n", "sh"},  // not executable: the line is a comment
      {0755, "", "sh"},               // executable text without "#!"
  };
  for (const Case& c : cases) {
    const std::filesystem::path report = dir_.path() / "shell";
    // Two rows expect the same answer, so a report left by the row before could hide a script that
    // never ran.
    std::filesystem::remove(report);
    const std::string script =
        Script("which.sh",
               std::string(c.first_line) +
                   "if [ -n \"$BASH_VERSION\" ]; then echo bash; else echo sh; fi > \"$1\"\n",
               c.mode);
    std::unique_ptr<platform::Process> process;
    ASSERT_TRUE(Start(script, report.wstring(), &process)) << c.mode << c.first_line;
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(process->Wait());
    EXPECT_EQ(ReadFile(report), std::string(c.shell) + "\n") << c.mode << c.first_line;
  }
}

// The script with the bad interpreter exists and is executable, yet exec fails on it. That failure
// must come back from Start itself, not as a process that ends at once.
TEST_F(ElevatedStart, FailsForWhatCannotBeStarted) {
  const ScopedElevation root({true, ""});
  std::filesystem::create_directories(dir_.path() / "a directory");
  const std::string cases[] = {
      (dir_.path() / "missing.sh").string(),
      (dir_.path() / "a directory").string(),
      Script("bad.sh", "#!/nonexistent/interpreter\n"),
      "",
  };
  for (const std::string& file : cases) {
    std::unique_ptr<platform::Process> process;
    EXPECT_FALSE(Start(file, L"", &process)) << file;
    EXPECT_EQ(process, nullptr) << file;
  }
}

// The helper writes one argument per line and exits without running the command, so Start fails
// and the record is what counts.
TEST_F(ElevatedStart, ThroughTheHelperPassesTheCommandAsItsArguments) {
  const std::filesystem::path record = dir_.path() / "helper-args";
  const ScopedElevation recording(
      {false, Script("helper/record", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                          "\"\nexit 126\n")});
  // Without the executable bit the script is run by the shell, which is why /bin/sh stands before
  // it in the expected command.
  const std::string script = Script("run.sh", "exit 0\n", 0644);
  std::unique_ptr<platform::Process> process;
  EXPECT_FALSE(Start(script, L"-x \"y z\"", &process));
  const std::string arguments = ReadFile(record);
  // The shell step, then the caller's directory, then the command itself.
  EXPECT_EQ(arguments.rfind("/bin/sh\n-c\n", 0), 0u) << arguments;
  // The leading newline makes /bin/sh match a whole line. Comparing just the end leaves the text
  // of the shell step open.
  const std::string command = "\n/bin/sh\n" + script + "\n-x\ny z\n";
  EXPECT_EQ(arguments.substr(arguments.size() - command.size()), command) << arguments;
}

// In the first two rows the helper itself starts well and then exits, so starting the helper must
// not count as starting the command.
TEST_F(ElevatedStart, ThroughTheHelperFailsWhenTheHelperDoesNotRunTheCommand) {
  struct Case {
    const char* name;
    const char* helper;  // null: no helper at that path
  } cases[] = {
      {"dismissed", "#!/bin/sh\nexit 126\n"},
      {"not authorized", "#!/bin/sh\nexit 127\n"},
      {"helper missing", nullptr},
  };
  const std::filesystem::path marker = dir_.path() / "ran";
  const std::string script = Script("mark.sh", "echo ran > \"$1\"\n");
  for (const Case& c : cases) {
    // The path for the missing helper is never written, so here it is the helper that cannot be
    // run.
    const std::string helper = c.helper != nullptr
                                   ? Script(std::string("helper/") + c.name, c.helper)
                                   : (dir_.path() / "no-such-helper").string();
    const ScopedElevation elevation({false, helper});
    std::unique_ptr<platform::Process> process;
    EXPECT_FALSE(Start(script, marker.wstring(), &process)) << c.name;
    EXPECT_EQ(process, nullptr) << c.name;
    // Without the marker it is clear that the script was not run directly as a fallback.
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
  }
}

// The command writes its marker after 0.3 seconds. A Wait that ended when the command was merely
// started would find no marker yet.
TEST_F(ElevatedStart, ThroughTheHelperTheHandleWaitsForTheCommand) {
  const ScopedElevation elevation(GrantingHelper());
  const std::filesystem::path marker = dir_.path() / "done";
  std::unique_ptr<platform::Process> process;
  ASSERT_TRUE(
      Start(Script("slow.sh", "sleep 0.3\necho done > \"$1\"\n"), marker.wstring(), &process));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->Wait());
  EXPECT_EQ(ReadFile(marker), "done\n");
}

}  // namespace
