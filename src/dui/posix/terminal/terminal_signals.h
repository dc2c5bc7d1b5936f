// What the terminal display does about signals while its window is up. The
// library runs in the host's process, so each guard changes only a
// disposition that is still the system's default, and puts back what it
// found when it goes.
//
// - A hang-up (SIGHUP) is ignored, so that the read reports it and the
//   window closes like any other way out.
// - A signal that would end the process gives the terminal back first.
// - Job control, as full-screen terminal programs do it: a stop (SIGTSTP)
//   gives the terminal back and stops the process; on continuing, the
//   display takes the terminal again once its process group is in the
//   terminal's foreground (after `bg` it waits, untouched, for `fg`).
//   Where SIGTSTP is ignored (nohup, a shell without job control) nothing
//   is installed.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>
#include <utility>
#include <vector>

namespace dui {

// The terminal as a handler gives it back: its modes from before raw mode,
// and the bytes that leave the screen (kept alive by the caller). While
// armed, an ending signal or a stop restores it; a stop disarms it.
void ArmTerminalRestore(int fd, const struct termios& modes, std::string_view leave);
void DisarmTerminalRestore();
// Whether the terminal is the display's: armed and not given back by a stop.
bool TerminalRestoreArmed();

// Whether the process has been continued since the last call (SIGCONT, or
// the stop handler returning); clears the note.
bool TakeContinued();

// Whether the calling process's group is the foreground group of `fd`.
bool InForeground(int fd);

class HangUpGuard {
 public:
  HangUpGuard();
  ~HangUpGuard();
  HangUpGuard(const HangUpGuard&) = delete;
  HangUpGuard& operator=(const HangUpGuard&) = delete;

 private:
  struct sigaction saved_{};
  bool changed_ = false;
};

// Installs handlers for `signals` whose disposition is the default, and
// puts the earlier dispositions back when it goes.
class SignalGuard {
 public:
  SignalGuard(const std::vector<int>& signals, void (*handler)(int));
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  // Whether it installed its handler for any of them.
  bool installed() const { return !saved_.empty(); }
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

// The terminal given back before the process ends by a signal.
class EndingSignalsGuard {
 public:
  EndingSignalsGuard();

 private:
  SignalGuard guard_;
};

// The terminal given back on a stop, and a note of continuing (SIGCONT),
// for the display to take the terminal again; neither where the stop's
// disposition is not the default.
class JobControlGuard {
 public:
  JobControlGuard();
  // Whether the stop is this guard's to handle: Ctrl-Z may stop then.
  bool handles_stop() const { return stop_.installed(); }

 private:
  SignalGuard stop_;
  SignalGuard continue_;
};

}  // namespace dui
