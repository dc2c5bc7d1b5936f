#include "posix/terminal/terminal_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace dui {
namespace {

// What a handler puts back. Set before it is armed, and only read by the
// handlers.
struct TerminalRestore {
  int fd = -1;
  struct termios modes{};
  std::string_view leave;
};
TerminalRestore restore_on_signal;
volatile std::sig_atomic_t restore_armed = 0;
volatile std::sig_atomic_t continued = 0;

// Only what is safe in a signal handler from here on: write, tcsetattr,
// tcgetpgrp, getpgrp, sigaction, pthread_sigmask, raise.
void GiveTerminalBack() {
  if (restore_armed == 0) return;
  restore_armed = 0;
  const TerminalRestore& restore = restore_on_signal;
  // From the background, tcsetattr would stop the process (SIGTTOU): the
  // terminal is someone else's by then, and is left to them.
  if (!InForeground(restore.fd)) return;
  if (!restore.leave.empty()) {
    [[maybe_unused]] const ssize_t written =
        ::write(restore.fd, restore.leave.data(), restore.leave.size());
  }
  ::tcsetattr(restore.fd, TCSANOW, &restore.modes);
}

extern "C" void RestoreTerminalAndEnd(int signal_number) {
  GiveTerminalBack();
  // Then the signal's own action: the process ends as it would have.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);  // delivered as the handler returns
}

// Gives the terminal back and stops as the default action would; returns
// once continued, with this handler in place again.
extern "C" void RestoreTerminalAndStop(int signal_number) {
  const int saved_errno = errno;
  GiveTerminalBack();
  struct sigaction stop{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction self{};
  ::sigaction(signal_number, &stop, &self);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);  // stops here, until SIGCONT
  ::sigaction(signal_number, &self, nullptr);
  continued = 1;
  errno = saved_errno;
}

extern "C" void NoteContinued(int) { continued = 1; }

// The signals whose default action ends the process, but for those that a
// fault of the program raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS) and SIGHUP, which HangUpGuard handles.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                              SIGABRT, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
  return signals;
}

bool IsDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

}  // namespace

void ArmTerminalRestore(int fd, const struct termios& modes, std::string_view leave) {
  restore_armed = 0;
  restore_on_signal = TerminalRestore{fd, modes, leave};
  restore_armed = 1;
}

void DisarmTerminalRestore() { restore_armed = 0; }

bool TerminalRestoreArmed() { return restore_armed != 0; }

bool TakeContinued() {
  if (continued == 0) return false;
  continued = 0;
  return true;
}

// A terminal that is not the process's controlling one has no foreground
// to keep it from (tcgetpgrp fails with ENOTTY).
bool InForeground(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground == -1 || foreground == ::getpgrp();
}

HangUpGuard::HangUpGuard() {
  if (::sigaction(SIGHUP, nullptr, &saved_) != 0 || !IsDefault(saved_)) return;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  changed_ = ::sigaction(SIGHUP, &ignore, nullptr) == 0;
}

HangUpGuard::~HangUpGuard() {
  if (changed_) ::sigaction(SIGHUP, &saved_, nullptr);
}

SignalGuard::SignalGuard(const std::vector<int>& signals, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);  // one restore at a time
  // No SA_RESTART: the display's wait returns, and looks at what happened.
  for (const int signal_number : signals) {
    struct sigaction saved{};
    if (::sigaction(signal_number, nullptr, &saved) != 0 || !IsDefault(saved)) continue;
    if (::sigaction(signal_number, &action, nullptr) == 0) saved_.push_back({signal_number, saved});
  }
}

SignalGuard::~SignalGuard() {
  for (const auto& [signal_number, saved] : saved_) ::sigaction(signal_number, &saved, nullptr);
}

EndingSignalsGuard::EndingSignalsGuard() : guard_(EndingSignals(), &RestoreTerminalAndEnd) {}

JobControlGuard::JobControlGuard()
    : stop_({SIGTSTP}, &RestoreTerminalAndStop),
      continue_(stop_.installed() ? std::vector<int>{SIGCONT} : std::vector<int>{},
                &NoteContinued) {}

}  // namespace dui
