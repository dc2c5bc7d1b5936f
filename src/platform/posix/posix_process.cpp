// Starting a program or script with administrator rights and no window, as
// ShellExecuteExW with "runas" and SW_HIDE does on Windows.
//
// A process that already runs as root starts the file directly; any other
// goes through the elevation prompt (pkexec, by its absolute path). The file
// runs by itself when it is executable (its "#!" line picks its
// interpreter; without one it is a shell script), otherwise through
// /bin/sh. The parameters are split as Windows splits a command line, and
// no argument is given for empty ones.
// The child keeps the caller's working directory; its standard input,
// output and error are the null device, and it inherits no other descriptor
// and no ignored signal or signal mask of the host.
//
// ShellExecuteExW returns only once the elevation prompt has been answered,
// and fails when it was refused. The same holds here: under the prompt the
// command is started by a small shell step that first reports, over a pipe,
// that it runs. The start succeeds when that report arrives and fails when
// the helper ends without it (refused or dismissed prompt, no
// authentication agent, a missing helper). That step also returns to the
// caller's working directory, which pkexec does not keep.
//
// The process handle is a pidfd: the wait cannot miss the process, and the
// termination cannot hit another process that reuses its id. A root process
// started through the prompt cannot be signalled from an unprivileged one;
// like TerminateProcess's, that result is not looked at.

#include "posix/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <utility>

#include "posix/posix_env.h"
#include "posix/unique_fd.h"

namespace platform::posix {
namespace {

constexpr char kShell[] = "/bin/sh";
constexpr char kNullDevice[] = "/dev/null";
constexpr char kPkexec[] = "/usr/bin/pkexec";

// Run by the shell under the elevation helper, with the caller's working
// directory and then the command as its arguments: once it runs with the
// rights granted, it goes back to that directory, says so with one byte on
// its standard output, and becomes the command with its output on the
// null device.
constexpr char kGrantedStep[] = "cd -- \"$1\" && printf x && shift && exec \"$@\" >/dev/null";

std::atomic<const Elevation*> g_elevation_for_testing{nullptr};

int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(UniqueFd pidfd) : pidfd_(std::move(pidfd)) {}

  // Fails when the process cannot be waited for, as when the host ignores
  // SIGCHLD and the system has already reaped it.
  bool Wait() override {
    siginfo_t info{};
    int result = 0;
    do {
      result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

  // A killed process has no exit code of its own choosing; the code given
  // has no POSIX counterpart.
  void Terminate(unsigned) override {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  }

 private:
  UniqueFd pidfd_;
};

// The file actions and attributes of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input and error on the null device, standard output on
  // `output` (the null device when it is -1), nothing else inherited;
  // default signal handling and an empty signal mask.
  bool Prepare(int output) {
    if (!actions_ok_ || !attributes_ok_) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    const int results[] = {
        // The output first: it may itself be descriptor 0 or 2.
        output >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO)
                    : ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, kNullDevice,
                                                         O_WRONLY, 0),
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kNullDevice, O_RDONLY, 0),
        ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, kNullDevice, O_WRONLY, 0),
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1),
        ::posix_spawnattr_setsigmask(&attributes_, &none),
        ::posix_spawnattr_setsigdefault(&attributes_, &all),
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
    };
    return std::all_of(std::begin(results), std::end(results),
                       [](int result) { return result == 0; });
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

// Starts argv[0], a path taken as it is, with the setup above and the
// caller's environment. 0, or the error of the start.
int Spawn(std::vector<std::string> argv, int output, pid_t* pid) {
  SpawnSetup setup;
  if (!setup.Prepare(output)) return ENOMEM;
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return ::posix_spawn(pid, pointers[0], setup.actions(), setup.attributes(), pointers.data(),
                       environ);
}

// A path that names the file itself when handed to a shell or exec: a
// relative one gets a directory part, so that no search path applies and
// no leading '-' reads as an option.
std::string ProgramPath(const std::string& file) {
  return file.front() == '/' ? file : "./" + file;
}

// The command that runs `file` with `parameters`; false when the file is not
// there or is not a regular file, so nothing could start it.
bool CommandFor(const std::string& file, const std::wstring& parameters,
                std::vector<std::string>* command) {
  struct stat file_stat{};
  if (file.empty() || ::stat(file.c_str(), &file_stat) != 0 || !S_ISREG(file_stat.st_mode)) {
    return false;
  }
  if ((file_stat.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) command->push_back(kShell);
  command->push_back(ProgramPath(file));
  for (const std::wstring& argument : SplitCommandLine(parameters)) {
    command->push_back(NarrowName(argument));
  }
  return true;
}

bool StartDirectly(std::vector<std::string> command, std::unique_ptr<Process>* process) {
  pid_t pid = -1;
  int error = Spawn(command, -1, &pid);
  if (error == ENOEXEC && command.front() != kShell) {
    // An executable text without a "#!" line is a shell script, as a shell
    // itself would run it.
    command.insert(command.begin(), kShell);
    error = Spawn(std::move(command), -1, &pid);
  }
  if (error != 0) return false;
  // Without a descriptor the start still happened; the caller gets no
  // process to wait for, as when the shell hands back no handle.
  UniqueFd pidfd(OpenPidfd(pid));
  if (pidfd.valid()) *process = std::make_unique<PosixProcess>(std::move(pidfd));
  return true;
}

// Waits until the step under the helper reports on `granted` that it runs
// (true), or until the helper has ended or closed `granted` without that
// report (false). `pidfd` is the helper's, or -1.
bool AwaitGrant(int granted, int pidfd) {
  pollfd watched[2] = {{granted, POLLIN, 0}, {pidfd, POLLIN, 0}};
  while (true) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (watched[0].revents != 0) {
      char byte = 0;
      const ssize_t got = ::read(granted, &byte, 1);
      if (got == 1) return true;
      if (got < 0 && errno == EINTR) continue;
      if (pidfd < 0) return false;
      watched[0].fd = -1;  // closed without the report: wait for the helper's end
    }
    if (watched[1].revents != 0) return false;
  }
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

bool StartThroughHelper(const std::string& helper, const std::vector<std::string>& command,
                        std::unique_ptr<Process>* process) {
  const std::string directory = CurrentDirectory();
  if (directory.empty()) return false;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd granted(ends[0]);
  UniqueFd granted_writer(ends[1]);

  std::vector<std::string> argv = {helper, kShell, "-c", kGrantedStep, "sh", directory};
  argv.insert(argv.end(), command.begin(), command.end());
  pid_t pid = -1;
  const int error = Spawn(std::move(argv), granted_writer.get(), &pid);
  granted_writer.reset();  // only the helper holds it now, so its end is seen
  if (error != 0) return false;

  UniqueFd pidfd(OpenPidfd(pid));
  const bool started = AwaitGrant(granted.get(), pidfd.get());
  if (!pidfd.valid()) return started;
  auto helper_process = std::make_unique<PosixProcess>(std::move(pidfd));
  if (!started) {
    helper_process->Terminate(0);
    helper_process->Wait();  // reaps the helper
    return false;
  }
  *process = std::move(helper_process);
  return true;
}

}  // namespace

Elevation CurrentElevation() {
  const Elevation* elevation = g_elevation_for_testing.load();
  return elevation != nullptr ? *elevation : SystemElevation();
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> arguments;
  std::wstring current;
  bool in_argument = false;
  int quotes = 0;  // 1 inside quotes; counts up to 3 within a run of quotes
  std::size_t backslashes = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const wchar_t c = line[i++];
    if ((c == L' ' || c == L'\t') && quotes == 0) {
      if (in_argument) arguments.push_back(std::exchange(current, std::wstring()));
      in_argument = false;
      backslashes = 0;
      continue;
    }
    in_argument = true;
    if (c != L'"') {
      current.push_back(c);
      backslashes = c == L'\\' ? backslashes + 1 : 0;
      continue;
    }
    // Half of the backslashes before a quote stay; an odd one out makes the
    // quote literal, otherwise the quote opens or closes.
    current.resize(current.size() - backslashes / 2);
    if (backslashes % 2 == 1) {
      current.back() = L'"';
    } else {
      ++quotes;
    }
    backslashes = 0;
    for (; i < line.size() && line[i] == L'"'; ++i) {
      if (++quotes == 3) {
        current.push_back(L'"');
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

Elevation SystemElevation() { return {::geteuid() == 0, kPkexec}; }

void SetElevationForTesting(const Elevation* elevation) {
  g_elevation_for_testing.store(elevation);
}

Status PosixEnv::StartElevated(const std::wstring& file, const std::wstring& parameters,
                               std::unique_ptr<Process>* process) {
  process->reset();
  const std::string path = SystemPath(file);
  std::vector<std::string> command;
  bool started = CommandFor(path, parameters, &command);
  if (started) {
    const Elevation elevation = CurrentElevation();
    started = elevation.is_administrator ? StartDirectly(std::move(command), process)
                                         : StartThroughHelper(elevation.helper, command, process);
  }
  // The start and the grant of the rights fail alike: the program did not
  // run with them.
  if (!started) return Status(Status::Kind::kOther, "", "starting", path);
  return Status();
}

}  // namespace platform::posix
