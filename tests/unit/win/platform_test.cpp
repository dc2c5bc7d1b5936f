// The Windows platform layer where it differs from the POSIX one: the
// registry's locale value, read-only files, the elevated start through the
// shell, DOS times, and the exported handle-class members under their
// decorated names as the platform compiler's modules call them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
  // With the key gone, the read gives nothing and leaves it gone.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\AmbrelTest\\Probe", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\AmbrelTest\\Probe");
  ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\AmbrelTest");
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\AmbrelTest", 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST(WinPlatform, DosWordsOfALocalTime) {
  // 2021-03-15 14:30:42, already local: the conversion of the words alone.
  SYSTEMTIME parts{};
  parts.wYear = 2021;
  parts.wMonth = 3;
  parts.wDay = 15;
  parts.wHour = 14;
  parts.wMinute = 30;
  parts.wSecond = 42;
  FILETIME time{};
  ASSERT_NE(::SystemTimeToFileTime(&parts, &time), 0);
  const platform::FileTime ticks =
      (static_cast<platform::FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  std::uint16_t date = 0;
  std::uint16_t dos_time = 0;
  ASSERT_TRUE(platform::DefaultEnv().ToDosDateTime(ticks, &date, &dos_time));
  EXPECT_EQ(date, 0x526F);
  EXPECT_EQ(dos_time, 0x73D5);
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

// The rename that puts a new archive in place of the earlier one: a
// read-only file stays, whatever MoveFileEx would do (Wine 8 replaces it).
TEST(WinPlatform, TheRenameReplacesAFileButNotAReadOnlyOne) {
  TempDir dir;
  const fs::path from = dir.Write("new.zip", "new");
  const fs::path kept = dir.Write("kept.zip", "earlier");
  const fs::path replaced = dir.Write("replaced.zip", "earlier");
  ASSERT_NE(::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  platform::Env& env = platform::DefaultEnv();
  EXPECT_FALSE(env.RenameReplacing(from.string(), kept.string()));
  EXPECT_EQ(ambrel::testing::ReadFile(kept), "earlier");
  EXPECT_EQ(ambrel::testing::ReadFile(from), "new");
  EXPECT_TRUE(env.RenameReplacing(from.string(), replaced.string()));
  EXPECT_EQ(ambrel::testing::ReadFile(replaced), "new");
  EXPECT_FALSE(fs::exists(from));
  ::SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WinPlatform, TheShellStartsAScriptWithItsParametersAndTheWaitEndsWithIt) {
  TempDir dir;
  const fs::path script = dir.path() / "run me.cmd";
  const fs::path marker = dir.path() / "marker.txt";
  std::ofstream(script) << "@echo %~1>\"" << marker.string() << "\"\r\n";
  std::unique_ptr<platform::Process> process;
  ASSERT_TRUE(platform::DefaultEnv().StartElevated(script.wstring(), L"\"two words\"", &process));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->Wait());
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "two words");

  EXPECT_FALSE(
      platform::DefaultEnv().StartElevated((dir.path() / "missing.cmd").wstring(), L"", &process));
  EXPECT_EQ(process, nullptr);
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
  zero(object, 1000);  // no more than the object
  EXPECT_EQ(object[sizeof(void*)], 0xCC);
  std::memcpy(&stored, object, sizeof stored);
  EXPECT_EQ(stored, nullptr);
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
