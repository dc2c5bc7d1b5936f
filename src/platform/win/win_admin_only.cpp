// Who may change what runs as administrator, and who owns a folder, on
// Windows: each entry's owner and access list, read from a handle opened
// without following a reparse point, judged by the rule of access_rule.h.
//
// Wine keeps no access lists of its own: it makes each file's descriptor
// from the Unix owner and mode, with its one account (the process's user,
// an administrator) as the owner of what the Unix user owns, ANONYMOUS
// LOGON as the owner of any other Unix user's files, and Everyone given
// what the mode gives others; the group's bits and the sticky bit are left
// out. A process that runs under Wine (its ntdll exports wine_get_version,
// which Windows' never does) therefore counts its own account with the
// administrators, and reads no folder above the host folder, where a
// sticky /tmp would read as a folder that everyone may empty; the host
// folder, res/ and the script are read as on Windows, so that another Unix
// user's files, or a mode that lets others write, still refuse.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <string>
#include <vector>

#include "access_rule.h"
#include "platform/env.h"
#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SidText(PSID sid) {
  if (sid == nullptr) return std::string();
  char* raw = nullptr;
  if (::ConvertSidToStringSidA(sid, &raw) == 0) return std::string();
  const UniqueLocal<char> text(raw);
  return text.get();
}

// The account of this process's token.
std::string ThisAccount() {
  HANDLE raw = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) return std::string();
  const UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 || ::GetTokenInformation(token.get(), ::TokenUser, user.data(), size, &size) == 0) {
    return std::string();
  }
  return SidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

// "DOMAIN\name" of the account `sid` names; empty when it has none.
std::string AccountName(const std::string& sid) {
  PSID raw = nullptr;
  if (::ConvertStringSidToSidA(sid.c_str(), &raw) == 0) return std::string();
  const UniqueLocal<void> binary(raw);
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, binary.get(), name, &name_size, domain, &domain_size, &use) ==
      0) {
    return std::string();
  }
  std::wstring full = domain_size > 0 ? std::wstring(domain, domain_size) + L"\\" : std::wstring();
  full.append(name, name_size);
  return CurrentEnv().NarrowName(full);
}

// The SID of an access entry of the kinds a file's list holds; null for
// another kind.
PSID SidOfAce(const ACE_HEADER* header, bool* allows, DWORD* mask) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
      // The four share one layout.
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      *allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
      *mask = ace->Mask;
      return const_cast<DWORD*>(&ace->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      *allows = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE;
      *mask = ace->Mask;
      // The object types are there only when the flags say so.
      const BYTE* sid = reinterpret_cast<const BYTE*>(&ace->ObjectType);
      if ((ace->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) sid += sizeof(GUID);
      if ((ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) sid += sizeof(GUID);
      return const_cast<BYTE*>(sid);
    }
    default:
      return nullptr;
  }
}

// The owner and access list of the open entry `handle`.
Status ReadDescriptor(HANDLE handle, const std::string& path, access::Descriptor* read) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &raw);
  if (error != ERROR_SUCCESS) return WindowsStatus(error, "reading the access list of", path);
  const UniqueLocal<void> descriptor(raw);
  read->owner = SidText(owner);
  read->has_dacl = dacl != nullptr;
  read->aces.clear();
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (::GetAce(dacl, i, &entry) == 0) {
      return WindowsStatus(::GetLastError(), "reading the access list of", path);
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    access::Ace ace;
    DWORD mask = 0;
    const PSID sid = SidOfAce(header, &ace.allows, &mask);
    if (sid == nullptr) continue;
    ace.flags = header->AceFlags;
    ace.mask = mask;
    ace.sid = SidText(sid);
    read->aces.push_back(std::move(ace));
  }
  return Status();
}

// `path` opened as itself, to read its security and attributes.
UniqueHandle OpenAsItself(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(
      path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// True when the open entry `handle`, named `path`, is a link or junction:
// by its handle, as Windows shows it, or by its name, as Wine does.
bool IsLink(HANDLE handle, const std::wstring& path, bool* folder) {
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!TagOf(handle, &attributes, &tag)) return true;
  const DWORD named = ::GetFileAttributesW(path.c_str());
  *folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return (KindOfTag(attributes, tag) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
          (KindOfTag(named, tag) & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
}

}  // namespace

Status WinEnv::CheckOnlyAdministratorsChange(const std::wstring& file) {
  const char* const operation =
      "checking that only administrators can change what runs as "
      "administrator:";
  const bool wine = UnderWine();
  const std::string also_trusted = wine ? ThisAccount() : std::string();
  // The host folder ends where the folders below it begin; a path outside
  // it is read whole, as if it were all inside.
  const std::size_t below = BelowHostFolder(file);
  const std::size_t host_end = below > 0 && IsSeparator(file[below - 1]) ? below - 1 : below;
  std::size_t end = file.size();
  while (end > 0 && IsSeparator(file[end - 1])) --end;
  // The root first, then each folder down to the file.
  std::vector<std::size_t> ends;
  const std::size_t root = RootLength(file);
  if (root > 0) ends.push_back(root);
  for (std::size_t i = root; i < end; ++i) {
    if (IsSeparator(file[i]) && i > 0 && !IsSeparator(file[i - 1])) ends.push_back(i);
  }
  if (end > root) ends.push_back(end);
  for (const std::size_t at : ends) {
    const access::Place place = at >= host_end ? access::Place::kInside : access::Place::kAbove;
    if (wine && place == access::Place::kAbove) continue;
    const std::wstring path = file.substr(0, at);
    const std::string narrow = NarrowName(path);
    const UniqueHandle entry = OpenAsItself(path);
    if (!entry.valid()) {
      const DWORD error = ::GetLastError();
      // Nothing there runs nothing: the start fails for that itself.
      if (at == end && error == ERROR_FILE_NOT_FOUND) return Status();
      return WindowsStatus(error, operation, narrow);
    }
    bool folder = false;
    if (at != root && IsLink(entry.get(), path, &folder)) {
      return Status(Status::Kind::kIsALink, "a link or junction, which is not followed", operation,
                    narrow);
    }
    access::Descriptor descriptor;
    if (const Status read = ReadDescriptor(entry.get(), narrow, &descriptor); !read.ok()) {
      return Status(read.kind(), read.code(), operation, narrow);
    }
    const std::vector<access::Writer> writers =
        access::OtherWriters(descriptor, place, also_trusted);
    if (writers.empty()) continue;
    std::map<std::string, std::string> names;
    for (const access::Writer& writer : writers) names[writer.sid] = AccountName(writer.sid);
    return Status(
        Status::Kind::kPermissionDenied,
        "may be written by " + access::DescribeWriters(writers, at == root || folder, names),
        operation, narrow);
  }
  return Status();
}

std::string WinEnv::OtherAccountOwning(const std::wstring& path) {
  const UniqueHandle entry = OpenAsItself(path);
  if (!entry.valid()) return std::string();
  access::Descriptor descriptor;
  if (!ReadDescriptor(entry.get(), NarrowName(path), &descriptor).ok()) return std::string();
  if (!access::IsOtherOwner(descriptor.owner, ThisAccount())) return std::string();
  const std::string name = AccountName(descriptor.owner);
  return name.empty() ? descriptor.owner : name + " (" + descriptor.owner + ")";
}

}  // namespace platform::win
