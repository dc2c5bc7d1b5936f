// What the system tells the Win32 display about where its windows are
// shown: this module, the DPI of a window's monitor, the message font at a
// DPI, and the monitor's work area.
#pragma once

#include <windows.h>

#include "win/ui_handles.h"

namespace dui::win {

// Lengths of the display are at this DPI, and scaled to the window's.
constexpr int kBaseDpi = 96;

inline int Scale(int length, int dpi) { return ::MulDiv(length, dpi, kBaseDpi); }

// This module, whose classes the windows are of.
HINSTANCE ThisModule();

template <class Function>
Function User32Function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

// The window's DPI: its monitor's where the system tells (Windows 10 and
// later), else the screen's.
int WindowDpi(HWND window);

// The font that the system gives message boxes, at `dpi`.
win::UniqueFont MessageFont(int dpi);

// The work area (the screen without the taskbar) of the window's monitor,
// and of the monitor that `place` is on; the one that SetWorkAreaForTesting
// gave, while one is given.
RECT WorkArea(HWND window);
RECT WorkAreaAt(const RECT& place);

// Makes the windows created on this thread aware of their monitor's DPI
// (per monitor) for the scope's life, where the system knows it (Windows 10
// 1607 and later); the thread's awareness before comes back.
class ScopedPerMonitorDpi {
 public:
  ScopedPerMonitorDpi() {
    using SetFunction = HANDLE(WINAPI*)(HANDLE);
    static const auto set = User32Function<SetFunction>("SetThreadDpiAwarenessContext");
    if (set == nullptr) return;
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, or without version 2
    // where the system does not know it (before Windows 10 1703).
    previous_ = set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
    if (previous_ == nullptr) previous_ = set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)));
    set_ = set;
  }
  ~ScopedPerMonitorDpi() {
    if (set_ != nullptr && previous_ != nullptr) set_(previous_);
  }
  ScopedPerMonitorDpi(const ScopedPerMonitorDpi&) = delete;
  ScopedPerMonitorDpi& operator=(const ScopedPerMonitorDpi&) = delete;

 private:
  HANDLE(WINAPI* set_)(HANDLE) = nullptr;
  HANDLE previous_ = nullptr;
};

}  // namespace dui::win
