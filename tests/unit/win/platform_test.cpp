// The Windows platform layer where it differs from the POSIX one: the
// registry's locale value, read-only files, the elevated start through the
// shell, DOS times, and the exported handle-class members under their
// decorated names as the platform compiler's modules call them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "collect/remove_dir.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "win/win_env.h"
#include "xml/kt_xml.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::TempDir;

constexpr wchar_t kInternational[] = L"Control Panel\\International";

// The user's hive in place of an empty key of its own for one test
// (RegOverridePredefKey), so that its keys can be missing, and its values set,
// without touching the user's, which Wine rewrites as its programs start.
class ScopedEmptyUserHive {
 public:
  ScopedEmptyUserHive() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, scratch_.c_str());
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, scratch_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &hive_, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, hive_), ERROR_SUCCESS);
  }
  ~ScopedEmptyUserHive() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(hive_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, scratch_.c_str());
  }
  ScopedEmptyUserHive(const ScopedEmptyUserHive&) = delete;
  ScopedEmptyUserHive& operator=(const ScopedEmptyUserHive&) = delete;

  // How many keys the stand-in hive holds.
  DWORD Subkeys() const {
    DWORD count = 0;
    ::RegQueryInfoKeyW(hive_, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    return count;
  }

 private:
  // One of this process's own: tests run in parallel in one Wine prefix.
  const std::wstring scratch_ =
      L"Software\\AmbrelTestHive-" + std::to_wstring(::GetCurrentProcessId());
  HKEY hive_ = nullptr;
};

// The user's LocaleName value, set for one test and put back afterwards.
class ScopedLocaleValue {
 public:
  ScopedLocaleValue() {
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kInternational, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    saved_size_ = sizeof saved_;
    had_value_ = ::RegQueryValueExW(key_, L"LocaleName", nullptr, &saved_type_, saved_,
                                    &saved_size_) == ERROR_SUCCESS;
  }
  ~ScopedLocaleValue() {
    if (had_value_) {
      ::RegSetValueExW(key_, L"LocaleName", 0, saved_type_, saved_, saved_size_);
    } else {
      ::RegDeleteValueW(key_, L"LocaleName");
    }
    ::RegCloseKey(key_);
  }
  ScopedLocaleValue(const ScopedLocaleValue&) = delete;
  ScopedLocaleValue& operator=(const ScopedLocaleValue&) = delete;

  void Set(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExW(key_, L"LocaleName", 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  void SetText(const std::wstring& text) {
    Set(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void Remove() { ::RegDeleteValueW(key_, L"LocaleName"); }

 private:
  HKEY key_ = nullptr;
  BYTE saved_[1024] = {};
  DWORD saved_size_ = 0;
  DWORD saved_type_ = 0;
  bool had_value_ = false;
};

TEST(WinPlatform, LocaleNameFromTheRegistry) {
  ScopedEmptyUserHive hive;
  ScopedLocaleValue value;
  platform::Env& env = platform::DefaultEnv();
  struct Case {
    std::wstring text;
    std::wstring expected;
  } cases[] = {
      {L"zh-CN", L"zh-CN"},
      {L"en-US", L"en-US"},
      {std::wstring(129, L'x'), std::wstring(129, L'x')},  // 260 bytes with its end: read whole
      {std::wstring(130, L'x'), L""},                      // longer than the buffer's size
  };
  for (const Case& c : cases) {
    value.SetText(c.text);
    EXPECT_EQ(env.UserLocaleName(), c.expected) << c.text.size();
  }
  // Not a string: its bytes read as UTF-16 up to the first zero unit.
  const wchar_t binary[] = L"zh-CN";
  value.Set(REG_BINARY, binary, sizeof binary);
  EXPECT_EQ(env.UserLocaleName(), L"zh-CN");
  const DWORD number = 0x41;  // "A" and a zero unit
  value.Set(REG_DWORD, &number, sizeof number);
  EXPECT_EQ(env.UserLocaleName(), L"A");
  value.Remove();
  EXPECT_EQ(env.UserLocaleName(), L"");
}

TEST(WinPlatform, ReadingTheLocaleCreatesNoKey) {
  // With no "Control Panel\\International", the library's read gives
  // nothing and leaves the hive as it was: no key made on the way.
  ScopedEmptyUserHive hive;
  HKEY key = nullptr;
  ASSERT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, kInternational, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::DefaultEnv().UserLocaleName(), L"");
  EXPECT_EQ(hive.Subkeys(), 0u);
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, kInternational, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(WinPlatform, DosWordsOfALocalTime) {
  // Times already local: the conversion of the words alone. Seconds go in
  // two-second units, so 59 is 29 in the low five bits.
  struct Case {
    WORD year, month, day, hour, minute, second;
    std::uint16_t date, time;
  } cases[] = {
      {2021, 3, 15, 14, 30, 42, 0x526F, 0x73D5},
      {2021, 3, 15, 23, 59, 59, 0x526F, 0xBF7D},
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
  };
  for (const Case& c : cases) {
    SYSTEMTIME parts{};
    parts.wYear = c.year;
    parts.wMonth = c.month;
    parts.wDay = c.day;
    parts.wHour = c.hour;
    parts.wMinute = c.minute;
    parts.wSecond = c.second;
    FILETIME time{};
    ASSERT_NE(::SystemTimeToFileTime(&parts, &time), 0);
    const platform::FileTime ticks =
        (static_cast<platform::FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    std::uint16_t date = 0;
    std::uint16_t dos_time = 0;
    ASSERT_TRUE(platform::DefaultEnv().ToDosDateTime(ticks, &date, &dos_time));
    EXPECT_EQ(date, c.date) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(dos_time, c.time) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(dos_time & 0x1F, c.second / 2);
  }
}

// The walk takes a reparse point whose tag is a name surrogate for a link,
// and any other tag for a file or folder with data of its own (Wine cannot
// make such files: the rule is checked on its own).
TEST(WinPlatform, ReparseTagsThatAreNameSurrogatesAreLinks) {
  constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  enum class Kind { kRegularFile, kPlainFolder, kFileLink, kFolderLink };
  struct Case {
    const char* what;
    DWORD attributes;
    DWORD tag;
    Kind kind;
  } cases[] = {
      {"plain file", kFile, 0, Kind::kRegularFile},
      {"plain folder", kFolder, 0, Kind::kPlainFolder},
      {"file symbolic link", kFile | kReparse, IO_REPARSE_TAG_SYMLINK, Kind::kFileLink},
      {"folder symbolic link", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, Kind::kFolderLink},
      {"junction or mounted volume", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT,
       Kind::kFolderLink},
      {"POSIX symbolic link", kFile | kReparse, 0xA000001D, Kind::kFileLink},
      {"tag not told", kFolder | kReparse, 0, Kind::kFolderLink},
      {"deduplicated file", kFile | kReparse, IO_REPARSE_TAG_DEDUP, Kind::kRegularFile},
      {"file compressed through WOF", kFile | kReparse, 0x80000017, Kind::kRegularFile},
      {"cloud placeholder file", kFile | kReparse, 0x9000601A, Kind::kRegularFile},
      {"cloud placeholder folder", kFolder | kReparse, 0x9000601A, Kind::kPlainFolder},
      {"hierarchical storage", kFile | kReparse, IO_REPARSE_TAG_HSM, Kind::kRegularFile},
  };
  for (const Case& c : cases) {
    platform::FindDataW entry;
    entry.attributes = platform::win::KindOfTag(c.attributes, c.tag);
    const Kind kind = entry.IsDirectoryLink() ? Kind::kFolderLink
                      : entry.IsDirectory()   ? Kind::kPlainFolder
                      : entry.IsRegularFile() ? Kind::kRegularFile
                                              : Kind::kFileLink;
    EXPECT_EQ(kind, c.kind) << c.what;
  }
}

TEST(WinPlatform, TheRemovalLeavesAReadOnlyFileAndItsFolders) {
  TempDir dir;
  const fs::path tree = dir.path() / "Stabilitylog";
  dir.Write("Stabilitylog/a.txt", "a");
  dir.Write("Stabilitylog/sub/keep.txt", "k");
  dir.Write("Stabilitylog/sub/b.txt", "b");
  ASSERT_NE(::SetFileAttributesW((tree / "sub" / "keep.txt").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  ambrel::RemoveDir(tree.wstring());
  EXPECT_FALSE(fs::exists(tree / "a.txt"));
  EXPECT_FALSE(fs::exists(tree / "sub" / "b.txt"));
  EXPECT_TRUE(fs::exists(tree / "sub" / "keep.txt"));
  ::SetFileAttributesW((tree / "sub" / "keep.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file that another process holds open, sharing its deletion, is deleted
// through the checked handle all the same. With POSIX semantics (NTFS on
// Windows 10) its name goes at once and its folder can be removed; with the
// classic disposition (Wine 8, FAT) the name stays until that handle is
// closed, and the folder with it. Either way nothing stays once it is.
TEST(WinPlatform, AFileHeldOpenElsewhereIsDeletedAndItsFolderGoesOnceItIsClosed) {
  TempDir dir;
  dir.Write("log/held.txt", "held");
  std::unique_ptr<platform::Directory> log;
  ASSERT_TRUE(platform::DefaultEnv().OpenDirectory((dir.path() / "log").wstring(), &log).ok());
  HANDLE other = ::CreateFileW((dir.path() / "log" / "held.txt").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const platform::Status deleted = log->RemoveChildFile(L"held.txt");
  EXPECT_TRUE(deleted.ok()) << deleted.ToString();
  log.reset();
  std::unique_ptr<platform::Directory> host;
  ASSERT_TRUE(platform::DefaultEnv().OpenDirectory(dir.path().wstring(), &host).ok());
  const bool gone_at_once = host->RemoveChildDirectory(L"log").ok();
  EXPECT_EQ(gone_at_once, !fs::exists(dir.path() / "log" / "held.txt"));
  ::CloseHandle(other);
  if (!gone_at_once) {
    const platform::Status removed = host->RemoveChildDirectory(L"log");
    EXPECT_TRUE(removed.ok()) << removed.ToString();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "log"));
}

TEST(WinPlatform, TheShellStartsAScriptWithItsParametersAndTheWaitEndsWithIt) {
  TempDir dir;
  const fs::path script = dir.path() / "run me.cmd";
  const fs::path marker = dir.path() / "marker.txt";
  std::ofstream(script) << "@echo %~1>\"" << marker.string() << "\"\r\n";
  std::unique_ptr<platform::Process> process;
  const platform::Status started =
      platform::DefaultEnv().StartElevated(script.wstring(), L"\"two words\"", &process);
  ASSERT_TRUE(started.ok()) << started.ToString();
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->Wait());
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "two words");

  const platform::Status missing =
      platform::DefaultEnv().StartElevated((dir.path() / "missing.cmd").wstring(), L"", &process);
  // Why, in the shell's words: Wine's shell gives no "not found".
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.operation(), "starting");
  EXPECT_EQ(missing.path(), (dir.path() / "missing.cmd").string());
  EXPECT_EQ(process, nullptr);
}

// What the shell was handed by the last start, copied while the record's
// texts were alive.
struct ShellRecord {
  DWORD size = 0;
  ULONG mask = 0;
  HWND window = reinterpret_cast<HWND>(1);
  std::wstring verb, file, parameters;
  bool directory = true;
  int show = -1;
  int calls = 0;
};
ShellRecord g_shell_record;
BOOL g_shell_result = TRUE;

BOOL RecordShellStart(SHELLEXECUTEINFOW* info) {
  ShellRecord& r = g_shell_record;
  r.size = info->cbSize;
  r.mask = info->fMask;
  r.window = info->hwnd;
  r.verb = info->lpVerb != nullptr ? info->lpVerb : L"(null)";
  r.file = info->lpFile != nullptr ? info->lpFile : L"(null)";
  r.parameters = info->lpParameters != nullptr ? info->lpParameters : L"(null)";
  r.directory = info->lpDirectory != nullptr;
  r.show = info->nShow;
  ++r.calls;
  info->hProcess = nullptr;  // as for a start that gives no process
  return g_shell_result;
}

TEST(WinPlatform, TheElevatedStartAsksTheShellForRunasHidden) {
  const auto previous = platform::win::SetShellExecuteForTesting(&RecordShellStart);
  for (const BOOL result : {TRUE, FALSE}) {
    g_shell_record = ShellRecord{};
    g_shell_result = result;
    std::unique_ptr<platform::Process> process;
    EXPECT_EQ(platform::DefaultEnv().StartElevated(L"C:\\D\\run.cmd", L".\\log", &process).ok(),
              result != FALSE);
    EXPECT_EQ(process, nullptr);  // no handle came back
    const ShellRecord& r = g_shell_record;
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.size, sizeof(SHELLEXECUTEINFOW));
    EXPECT_EQ(r.mask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));  // and no SEE_MASK_FLAG_NO_UI
    EXPECT_EQ(r.window, nullptr);
    EXPECT_EQ(r.verb, L"runas");
    EXPECT_EQ(r.file, L"C:\\D\\run.cmd");
    EXPECT_EQ(r.parameters, L".\\log");
    EXPECT_FALSE(r.directory);
    EXPECT_EQ(r.show, SW_HIDE);
  }
  platform::win::SetShellExecuteForTesting(previous);
}

// The decorated members, called as the platform compiler's code calls them:
// `this` in ECX, arguments on the stack, and `this` back in EAX. (GCC warns
// that thiscall is for members, and applies it to these pointers all the
// same.)
#pragma GCC diagnostic ignored "-Wattributes"

template <class Function>
Function Resolve(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

TEST(WinExports, DecoratedMembersAreThiscallAndHandThisBack) {
  HMODULE library = ::LoadLibraryW(fs::path(AMBREL_LIBRARY_PATH).wstring().c_str());
  ASSERT_NE(library, nullptr);
  using Construct = void*(__attribute__((thiscall))*)(void* self, void* element);
  using Assign = void*(__attribute__((thiscall))*)(void* self, const void* other);
  using Zero = void(__attribute__((thiscall))*)(void* self, unsigned int size);
  auto construct = Resolve<Construct>(library, "??0KtXmlElement@@QAE@PAVXMLElement@tinyxml2@@@Z");
  auto assign = Resolve<Assign>(library, "??4KtXmlElement@@QAEAAV0@ABV0@@Z");
  auto zero = Resolve<Zero>(library, "?__autoclassinit2@KtXmlElement@@QAEXI@Z");
  ASSERT_NE(construct, nullptr);
  ASSERT_NE(assign, nullptr);
  ASSERT_NE(zero, nullptr);

  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse("<log/>"), tinyxml2::XML_SUCCESS);
  alignas(void*) unsigned char object[sizeof(void*) + 4];
  std::memset(object, 0xCC, sizeof object);
  EXPECT_EQ(construct(object, document.RootElement()), object);
  void* stored = nullptr;
  std::memcpy(&stored, object, sizeof stored);
  EXPECT_EQ(stored, document.RootElement());
  EXPECT_EQ(object[sizeof(void*)], 0xCC);  // nothing written beyond the object

  alignas(void*) unsigned char copy[sizeof(void*)];
  std::memset(copy, 0, sizeof copy);
  EXPECT_EQ(assign(copy, object), copy);
  EXPECT_EQ(std::memcmp(copy, object, sizeof copy), 0);
  zero(object, sizeof(void*));  // the class's size
  EXPECT_EQ(object[sizeof(void*)], 0xCC);
  std::memcpy(&stored, object, sizeof stored);
  EXPECT_EQ(stored, nullptr);
  ::FreeLibrary(library);
}

// One call of an exported member as the platform compiler's code makes it:
// `this` in ECX, at most one argument pushed, and the stack left to the
// callee to clean. What came back in EAX, and how far ESP moved over the
// call (0 when the callee removed its argument).
struct ThiscallOutcome {
  std::uintptr_t eax = 0;
  std::intptr_t stack_moved = 0;
};

ThiscallOutcome CallThiscall(void* function, void* self, const std::uintptr_t* argument) {
  struct Frame {
    void* function;
    std::uintptr_t argument;
    std::uintptr_t pushes;
  } frame{function, argument != nullptr ? *argument : 0, argument != nullptr ? 1u : 0u};
  std::uintptr_t eax = 0;
  std::uintptr_t before = 0;
  std::uintptr_t after = 0;
  void* ecx = self;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "cmpl $0, 8(%%ebx)\n\t"
      "je 1f\n\t"
      "pushl 4(%%ebx)\n"
      "1:\n\t"
      "call *(%%ebx)\n\t"
      "movl %%esp, %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(eax), "=&S"(before), "=&D"(after), "+c"(ecx)
      : "b"(&frame)
      : "edx", "memory", "cc");
  return ThiscallOutcome{eax, static_cast<std::intptr_t>(before - after)};
}

TEST(WinExports, EveryMemberTakesThisInEcxAndCleansItsOwnArguments) {
  HMODULE library = ::LoadLibraryW(fs::path(AMBREL_LIBRARY_PATH).wstring().c_str());
  ASSERT_NE(library, nullptr);
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse("<log level=\"1\"/>"), tinyxml2::XML_SUCCESS);
  const auto node = reinterpret_cast<std::uintptr_t>(document.RootElement());
  constexpr std::size_t kObject = sizeof(void*);
  constexpr std::size_t kBuffer = 32;
  // The object a copy is made from: it holds the node.
  alignas(void*) unsigned char source[kBuffer];
  std::memset(source, 0, sizeof source);
  std::memcpy(source, &node, sizeof node);
  const auto source_address = reinterpret_cast<std::uintptr_t>(source);
  constexpr std::uintptr_t kZeroCount = 24;  // more than any of the classes
  enum class Then { kNull, kNode, kUntouched, kZeroed };
  struct Case {
    const char* name;
    std::optional<std::uintptr_t> argument;
    bool returns_this;
    Then then;
  } cases[] = {
      {"??0KtXmlElement@@QAE@XZ", {}, true, Then::kNull},
      {"??0KtXmlElement@@QAE@PAVXMLElement@tinyxml2@@@Z", node, true, Then::kNode},
      {"??1KtXmlElement@@QAE@XZ", {}, false, Then::kUntouched},
      {"??4KtXmlElement@@QAEAAV0@ABV0@@Z", source_address, true, Then::kNode},
      {"?__autoclassinit2@KtXmlElement@@QAEXI@Z", kZeroCount, false, Then::kZeroed},
      {"??0KtXmlAttribute@@QAE@PAVXMLAttribute@tinyxml2@@@Z", node, true, Then::kNode},
      {"??1KtXmlAttribute@@QAE@XZ", {}, false, Then::kUntouched},
      {"??4KtXmlAttribute@@QAEAAV0@ABV0@@Z", source_address, true, Then::kNode},
      {"?__autoclassinit2@KtXmlAttribute@@QAEXI@Z", kZeroCount, false, Then::kZeroed},
      {"??0KtXMLDocument@@QAE@XZ", {}, true, Then::kNull},
      {"?__autoclassinit2@KtXMLDocument@@QAEXI@Z", kZeroCount, false, Then::kZeroed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* function = reinterpret_cast<void*>(::GetProcAddress(library, c.name));
    ASSERT_NE(function, nullptr);
    alignas(void*) unsigned char object[kBuffer];
    std::memset(object, 0xCC, sizeof object);
    const ThiscallOutcome outcome =
        CallThiscall(function, object, c.argument ? &*c.argument : nullptr);
    EXPECT_EQ(outcome.stack_moved, 0);
    if (c.returns_this) {
      EXPECT_EQ(outcome.eax, reinterpret_cast<std::uintptr_t>(object));
    }
    std::uintptr_t held = 0;
    std::memcpy(&held, object, sizeof held);
    std::size_t written = kObject;
    switch (c.then) {
      case Then::kNull:
        EXPECT_EQ(held, 0u);
        break;
      case Then::kNode:
        EXPECT_EQ(held, node);
        break;
      case Then::kUntouched:
        written = 0;
        break;
      case Then::kZeroed:
        // All the bytes asked for, and not one more.
        written = kZeroCount;
        for (std::size_t i = 0; i < kZeroCount; ++i) EXPECT_EQ(object[i], 0) << i;
        break;
    }
    for (std::size_t i = written; i < kBuffer; ++i) EXPECT_EQ(object[i], 0xCC) << i;
  }
  ::FreeLibrary(library);
}

// The export, called as a host calls it: by name from the loaded DLL, its
// string handed across the boundary (one runtime for both). With no window
// to ask in, the person has not agreed.
TEST(WinExports, StabilityLogHandsItsReportAcrossTheBoundary) {
  HMODULE library = ::LoadLibraryW(fs::path(AMBREL_LIBRARY_PATH).wstring().c_str());
  ASSERT_NE(library, nullptr);
  auto stability_log = Resolve<std::string (*)()>(library, "StabilityLog");
  ASSERT_NE(stability_log, nullptr);
  const std::string report = stability_log();
  EXPECT_NE(report.find("\"errorCode\":28672"), std::string::npos) << report;
  ::FreeLibrary(library);
}

}  // namespace
