// wintool: looks at and drives another process's top-level window, for the
// end-to-end tests of the Windows host under Wine (run in the same prefix,
// on the same display).
//
// usage: wintool.exe COMMAND CLASS [ARGS...]
//   show CLASS SECONDS        waits up to SECONDS for a visible window of
//                             CLASS and prints it as JSON (below); exit 1
//                             when none came
//   gone CLASS SECONDS        waits up to SECONDS until no window of CLASS
//                             is left; exit 1 when one still is
//   click CLASS NAME          BM_CLICK to the child whose DuiName is NAME
//   syscommand CLASS minimize|restore|close
//                             WM_SYSCOMMAND to the window
//   glyphs CLASS              how many characters of the children's texts
//                             the system's message font has no glyph for, as
//                             {"missing": N, "characters": N, "face": F,
//                             "requested": the message font's face name}
//
// The JSON of a window: its handle, class, text, screen rect [left, top,
// right, bottom], style and extended style, topmost, visible, minimised,
// the focused child's DuiName, whether its process has comctl32.dll
// loaded, and its children in Z order, each with its class, DuiName (the
// global atom in its "DuiName" property, "" without), text, visibility,
// whether it is enabled, whether it has a vertical scroll bar, and screen
// rect. Texts are UTF-8.
// Places are in the screen's pixels (the tool is aware of the DPI).
//
// Copied as powershell.exe, the tool stands in for PowerShell, which Wine
// lacks: it prints its command line as it was given, and ends with 0; asked
// for a process's owner (GetOwnerSid), it prints the value of
// AMBREL_POWERSHELL_OWNER instead, and for a folder's owner (GetOwner), the
// value of AMBREL_POWERSHELL_FOLDER_OWNER; any other command ends with 1 when
// its line holds the text of AMBREL_POWERSHELL_FAIL. Copied as icacls.exe, it stands in for
// Wine's, which does nothing: it appends its command line, a tab and the
// names in the folder of its first argument (comma-separated) as one line
// to the file AMBREL_ICACLS_RECORD names, and ends with 0, or with 5 (access
// denied, as icacls ends) when its command line holds the text of
// AMBREL_ICACLS_FAIL. Copied as
// systeminfo.exe, it prints the value of AMBREL_SYSTEMINFO_OUTPUT and a line
// end (nothing when it is unset, as Wine's systeminfo) and ends with the
// value of AMBREL_SYSTEMINFO_STATUS (0 when unset); with
// AMBREL_SYSTEMINFO_WAIT set to a path, it first makes the file PATH.started
// and waits for a file at PATH (a minute at most), so that a test can act
// while the script runs.

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/wide_text.h"
#include "win/ui_handles.h"

namespace {

std::string Utf8(const std::wstring& text) {
  return wide_text::ToUtf8(std::wstring_view(text), wide_text::Invalid::kReplace);
}

std::wstring WindowText(HWND window) {
  // WM_GETTEXT answers across processes, where GetWindowTextW may not.
  const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const auto copied = ::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                     reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(copied));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

std::wstring DuiName(HWND window) {
  const auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(::GetPropW(window, L"DuiName")));
  if (atom == 0) return {};
  wchar_t name[256] = {};
  ::GlobalGetAtomNameW(atom, name, 256);
  return name;
}

// A screen rect as [left, top, right, bottom].
nlohmann::json RectJson(const RECT& rect) {
  return nlohmann::json::array({rect.left, rect.top, rect.right, rect.bottom});
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  ::EnumChildWindows(window, AddChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// The visible top-level window of the class, or else any of that class.
HWND FindTop(const std::wstring& class_name) {
  HWND found = nullptr;
  for (HWND window = ::FindWindowExW(nullptr, nullptr, class_name.c_str(), nullptr);
       window != nullptr; window = ::FindWindowExW(nullptr, window, class_name.c_str(), nullptr)) {
    if (::IsWindowVisible(window)) return window;
    if (found == nullptr) found = window;
  }
  return found;
}

HWND FindChild(HWND window, const std::wstring& name) {
  for (HWND child : Children(window)) {
    if (DuiName(child) == name) return child;
  }
  return nullptr;
}

// Whether the process `process` has the module `name` loaded.
bool HasModule(DWORD process, const wchar_t* name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  bool found = false;
  for (BOOL more = ::Module32FirstW(snapshot, &module); more && !found;
       more = ::Module32NextW(snapshot, &module)) {
    found = ::lstrcmpiW(module.szModule, name) == 0;
  }
  ::CloseHandle(snapshot);
  return found;
}

// The vertical scroll bar of `window` in screen coordinates, from the
// system's metrics at this program's DPI (the host's, from the same
// setting): the bar at the window's right edge and the height of each
// arrow; null without one. (Wine tells another process's scroll bar
// nothing.)
nlohmann::json ScrollBarJson(HWND window) {
  if ((::GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL) == 0) return nullptr;
  RECT client{};
  ::GetClientRect(window, &client);
  POINT corner{client.right, client.top};
  ::ClientToScreen(window, &corner);
  RECT rect{};
  ::GetWindowRect(window, &rect);
  const RECT bar{corner.x, corner.y, corner.x + ::GetSystemMetrics(SM_CXVSCROLL),
                 corner.y + (client.bottom - client.top)};
  return {{"rect", RectJson(bar)}, {"arrow", ::GetSystemMetrics(SM_CYVSCROLL)}};
}

nlohmann::json WindowJson(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  const auto style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE));
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &gui);
  nlohmann::json children = nlohmann::json::array();
  for (HWND child : Children(window)) {
    RECT child_rect{};
    ::GetWindowRect(child, &child_rect);
    children.push_back({{"class", Utf8(ClassOf(child))},
                        {"name", Utf8(DuiName(child))},
                        {"text", Utf8(WindowText(child))},
                        {"visible", ::IsWindowVisible(child) != 0},
                        {"enabled", ::IsWindowEnabled(child) != 0},
                        {"scrolls", (::GetWindowLongW(child, GWL_STYLE) & WS_VSCROLL) != 0},
                        {"scroll_bar", ScrollBarJson(child)},
                        {"rect", RectJson(child_rect)}});
  }
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  return {{"hwnd", reinterpret_cast<UINT_PTR>(window)},
          {"class", Utf8(ClassOf(window))},
          {"text", Utf8(WindowText(window))},
          {"rect", RectJson(rect)},
          {"style", style},
          {"exstyle", ex_style},
          {"topmost", (ex_style & WS_EX_TOPMOST) != 0},
          {"visible", ::IsWindowVisible(window) != 0},
          {"minimised", ::IsIconic(window) != 0},
          {"owner", ::GetWindow(window, GW_OWNER) != nullptr},
          {"focus", gui.hwndFocus != nullptr ? Utf8(DuiName(gui.hwndFocus)) : std::string()},
          {"comctl32", HasModule(process, L"comctl32.dll")},
          {"children", std::move(children)}};
}

// Polls until `done` holds or the time is up; true when it held.
template <typename Condition>
bool WaitFor(double seconds, Condition done) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  while (!done()) {
    if (::GetTickCount64() >= end) return false;
    ::Sleep(50);
  }
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "wintool: %s\n", message.c_str());
  return 1;
}

// How many of the children's characters the system's message font, which
// the dialog draws with, maps to no glyph. (A font handle of the dialog's
// own process means nothing in this one.)
nlohmann::json MissingGlyphs(HWND window) {
  std::wstring text;
  for (HWND child : Children(window)) text += WindowText(child);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  // The font outlives the device context that it is selected into.
  const dui::win::UniqueFont font(::CreateFontIndirectW(&metrics.lfMessageFont));
  const dui::win::UniqueMemoryDc dc(::CreateCompatibleDC(nullptr));
  ::SelectObject(dc.get(), font.get());
  wchar_t face[LF_FACESIZE] = {};
  ::GetTextFaceW(dc.get(), LF_FACESIZE, face);
  std::vector<WORD> glyphs(text.size() + 1);
  int missing = 0;
  if (!text.empty() &&
      ::GetGlyphIndicesW(dc.get(), text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (glyphs[i] == 0xFFFF) ++missing;
    }
  }
  return {{"missing", missing},
          {"characters", text.size()},
          {"face", Utf8(face)},
          {"requested", Utf8(metrics.lfMessageFont.lfFaceName)}};
}

}  // namespace

// Whether this program runs as `stand_in` (powershell.exe, icacls.exe,
// systeminfo.exe).
bool RunsAs(const wchar_t* stand_in) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring name =
      std::wstring(path, length).substr(std::wstring(path, length).find_last_of(L"\\/") + 1);
  return ::_wcsicmp(name.c_str(), stand_in) == 0;
}

// The stand-in for icacls: the line that the head of this file gives.
int RecordIcacls(int argc, wchar_t** argv) {
  const wchar_t* fail = ::_wgetenv(L"AMBREL_ICACLS_FAIL");
  std::wstring line = ::GetCommandLineW();
  const int status =
      fail != nullptr && *fail != L'\0' && line.find(fail) != std::wstring::npos ? 5 : 0;
  const wchar_t* record = ::_wgetenv(L"AMBREL_ICACLS_RECORD");
  if (record == nullptr) return status;
  line += L"\t";
  if (argc > 1) {
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW((std::wstring(argv[1]) + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      bool first = true;
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        line += (first ? L"" : L",") + name;
        first = false;
      } while (::FindNextFileW(find, &found) != 0);
      ::FindClose(find);
    }
  }
  std::FILE* out = ::_wfopen(record, L"ab");
  if (out == nullptr) return 1;
  std::fprintf(out, "%s\n", Utf8(line).c_str());
  std::fclose(out);
  return status;
}

int wmain(int argc, wchar_t** argv) {
  if (RunsAs(L"powershell.exe")) {
    const std::wstring line = ::GetCommandLineW();
    const wchar_t* owner = ::_wgetenv(L"AMBREL_POWERSHELL_OWNER");
    if (line.find(L"GetOwnerSid") != std::wstring::npos) {
      if (owner != nullptr && *owner != L'\0') std::printf("%s\n", Utf8(owner).c_str());
      return 0;
    }
    if (line.find(L"GetOwner(") != std::wstring::npos) {
      const wchar_t* folder_owner = ::_wgetenv(L"AMBREL_POWERSHELL_FOLDER_OWNER");
      if (folder_owner != nullptr && *folder_owner != L'\0') {
        std::printf("%s\n", Utf8(folder_owner).c_str());
      }
      return 0;
    }
    std::printf("%s\n", Utf8(line).c_str());
    const wchar_t* fail = ::_wgetenv(L"AMBREL_POWERSHELL_FAIL");
    return fail != nullptr && *fail != L'\0' && line.find(fail) != std::wstring::npos ? 1 : 0;
  }
  if (RunsAs(L"icacls.exe")) return RecordIcacls(argc, argv);
  if (RunsAs(L"systeminfo.exe")) {
    if (const wchar_t* wait = ::_wgetenv(L"AMBREL_SYSTEMINFO_WAIT")) {
      if (std::FILE* started = ::_wfopen((std::wstring(wait) + L".started").c_str(), L"wb")) {
        std::fclose(started);
      }
      WaitFor(60, [&] { return ::GetFileAttributesW(wait) != INVALID_FILE_ATTRIBUTES; });
    }
    if (const wchar_t* output = ::_wgetenv(L"AMBREL_SYSTEMINFO_OUTPUT")) {
      std::printf("%s\n", Utf8(output).c_str());
    }
    const wchar_t* status = ::_wgetenv(L"AMBREL_SYSTEMINFO_STATUS");
    return status != nullptr ? static_cast<int>(std::wcstol(status, nullptr, 10)) : 0;
  }
  if (argc < 3) return Fail("usage: wintool COMMAND CLASS [ARGS...]");
  // Places in the screen's own pixels at any DPI, as X and the dialog
  // (aware of its monitor's DPI) count them.
  using SetAwareness = HANDLE(WINAPI*)(HANDLE);
  if (const auto set = reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")))) {
    // Per monitor, version 2, or the first version.
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) == nullptr) {
      set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)));
    }
  }
  const std::wstring command = argv[1];
  const std::wstring class_name = argv[2];
  const double seconds = argc > 3 ? std::wcstod(argv[3], nullptr) : 0;

  if (command == L"show") {
    HWND window = nullptr;
    if (!WaitFor(seconds, [&] {
          window = FindTop(class_name);
          return window != nullptr && ::IsWindowVisible(window);
        })) {
      return Fail("no visible window of class " + Utf8(class_name));
    }
    std::printf("%s\n", WindowJson(window).dump().c_str());
    return 0;
  }
  if (command == L"gone") {
    return WaitFor(seconds, [&] { return FindTop(class_name) == nullptr; })
               ? 0
               : Fail("a window of class " + Utf8(class_name) + " is still there");
  }

  HWND window = FindTop(class_name);
  if (window == nullptr) return Fail("no window of class " + Utf8(class_name));
  if (command == L"syscommand" && argc > 3) {
    const std::wstring what = argv[3];
    const WPARAM code = what == L"minimize"  ? SC_MINIMIZE
                        : what == L"restore" ? SC_RESTORE
                        : what == L"close"   ? SC_CLOSE
                                             : 0;
    if (code == 0) return Fail("unknown system command");
    ::PostMessageW(window, WM_SYSCOMMAND, code, 0);
    return 0;
  }
  if (command == L"click" && argc > 3) {
    HWND child = FindChild(window, argv[3]);
    if (child == nullptr) return Fail("no child named " + Utf8(argv[3]));
    ::PostMessageW(child, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == L"glyphs") {
    std::printf("%s\n", MissingGlyphs(window).dump().c_str());
    return 0;
  }
  return Fail("unknown command");
}
