#include "win/metrics_win.h"

#include <cstddef>
#include <optional>

#include "dui/work_area_testing.h"

namespace dui::win {
namespace {

// The DPI of the screen as the device context reports it.
int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

// The metrics that hold the message font, for `dpi`.
bool NonClientMetrics(NONCLIENTMETRICSW* metrics, int dpi) {
  using ForDpiFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto for_dpi = User32Function<ForDpiFunction>("SystemParametersInfoForDpi");
  metrics->cbSize = sizeof *metrics;
  if (for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, metrics->cbSize, metrics, 0, static_cast<UINT>(dpi))) {
    return true;
  }
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics->cbSize, metrics, 0)) {
    // Systems before Vista know the record without its last member.
    metrics->cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics->cbSize, metrics, 0)) {
      return false;
    }
  }
  // The system's metrics are for the screen's DPI.
  metrics->lfMessageFont.lfHeight = ::MulDiv(metrics->lfMessageFont.lfHeight, dpi, ScreenDpi());
  return true;
}

}  // namespace

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// The window's DPI: its monitor's where the system tells (Windows 10 and
// later), else the screen's.
int WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto get_dpi = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  const UINT dpi = get_dpi != nullptr && window != nullptr ? get_dpi(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : ScreenDpi();
}

// The font that the system gives message boxes, at `dpi`.
win::UniqueFont MessageFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  if (!NonClientMetrics(&metrics, dpi)) return win::UniqueFont();
  return win::UniqueFont(::CreateFontIndirectW(&metrics.lfMessageFont));
}

namespace {

std::optional<RECT>& WorkAreaForTesting() {
  static std::optional<RECT> area;
  return area;
}

}  // namespace

RECT WorkArea(HWND window) {
  if (WorkAreaForTesting()) return *WorkAreaForTesting();
  RECT work{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    work = monitor.rcWork;
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  }
  return work;
}

RECT WorkAreaAt(const RECT& place) {
  if (WorkAreaForTesting()) return *WorkAreaForTesting();
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromRect(&place, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return monitor.rcWork;
  }
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

}  // namespace dui::win

namespace dui {

void SetWorkAreaForTesting(const Rect* area) {
  if (area == nullptr) {
    win::WorkAreaForTesting().reset();
  } else {
    win::WorkAreaForTesting() = RECT{area->left, area->top, area->right, area->bottom};
  }
}

}  // namespace dui
