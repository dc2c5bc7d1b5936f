// version_info: reads a file's VERSIONINFO resource back as Windows
// programs do (GetFileVersionInfoW, VerQueryValueW), prints it, and checks
// it against the values it is given.
//
// usage: version_info.exe FILE [NAME=VALUE...]
//   NAME is a string of the resource's first translation (FileVersion,
//   ProductName, ...), or FixedFileVersion / FixedProductVersion for the
//   numbers of its fixed part ("1.0.0.0").
// Exit status: 0 when every NAME has its VALUE, 1 when one differs or is
// missing, 2 when the file has no version resource.

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/wide_text.h"

namespace {

std::string Utf8(const std::wstring& text) {
  return wide_text::ToUtf8(std::wstring_view(text), wide_text::Invalid::kReplace);
}

std::wstring Numbers(DWORD high, DWORD low) {
  return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
         std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
}

// The resource's values: the fixed numbers and the strings of `names`.
std::map<std::wstring, std::wstring> ReadValues(const std::vector<unsigned char>& info,
                                                const std::vector<std::wstring>& names) {
  std::map<std::wstring, std::wstring> values;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) != 0 &&
      size >= sizeof(VS_FIXEDFILEINFO)) {
    values[L"FixedFileVersion"] = Numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    values[L"FixedProductVersion"] = Numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  }
  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  if (::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &size) == 0 ||
      size < sizeof(Translation)) {
    return values;
  }
  wchar_t block[64];
  std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language,
                translation->code_page);
  for (const std::wstring& name : names) {
    wchar_t* text = nullptr;
    if (::VerQueryValueW(info.data(), (block + name).c_str(), reinterpret_cast<void**>(&text),
                         &size) != 0 &&
        text != nullptr) {
      values[name] = text;
    }
  }
  return values;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: version_info.exe FILE [NAME=VALUE...]\n", stderr);
    return 2;
  }
  std::vector<std::wstring> names = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                     L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                     L"ProductName",  L"ProductVersion"};
  std::map<std::wstring, std::wstring> expected;
  for (int i = 2; i < argc; ++i) {
    const std::wstring pair = argv[i];
    const std::size_t equals = pair.find(L'=');
    if (equals == std::wstring::npos) {
      std::fprintf(stderr, "not NAME=VALUE: %s\n", Utf8(pair).c_str());
      return 2;
    }
    expected[pair.substr(0, equals)] = pair.substr(equals + 1);
    names.push_back(pair.substr(0, equals));
  }
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<unsigned char> info(size);
  if (size == 0 || ::GetFileVersionInfoW(argv[1], 0, size, info.data()) == 0) {
    std::fprintf(stderr, "%s: no version resource (error %lu)\n", Utf8(argv[1]).c_str(),
                 ::GetLastError());
    return 2;
  }
  const std::map<std::wstring, std::wstring> values = ReadValues(info, names);
  for (const auto& [name, value] : values) {
    std::printf("%s=%s\n", Utf8(name).c_str(), Utf8(value).c_str());
  }
  int status = 0;
  for (const auto& [name, value] : expected) {
    const auto found = values.find(name);
    if (found == values.end() || found->second != value) {
      std::fprintf(stderr, "%s: expected \"%s\", found %s\n", Utf8(name).c_str(),
                   Utf8(value).c_str(),
                   found == values.end() ? "none" : ("\"" + Utf8(found->second) + "\"").c_str());
      status = 1;
    }
  }
  return status;
}
