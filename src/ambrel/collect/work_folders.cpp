#include "collect/work_folders.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "collect/events.h"
#include "imported/suite.h"
#include "log.h"
#include "platform/env.h"

namespace ambrel {

bool IsWorkFolderName(const std::string& name) {
  constexpr char kPrefix[] = ".collecting";
  constexpr std::size_t kLength = sizeof kPrefix - 1;
  return name.size() > kLength + 1 && name.starts_with(kPrefix) &&
         (name[kLength] == '-' || name[kLength] == '.');
}

void LogLeftWorkFolders(platform::Directory& folder, const std::string& log_dir) {
  if (!folder.RestartListing().ok()) return;
  platform::FindDataW entry;
  while (folder.Next(&entry)) {
    if (!entry.IsDirectory() || entry.IsDirectoryLink()) continue;
    const std::string name = platform::CurrentEnv().NarrowName(entry.name);
    if (IsWorkFolderName(name)) {
      AMBREL_LOG_ERROR(log::kAmbrelSource, "LogLeftWorkFolders",
                       "a work folder of the collection script is left: ", log_dir, "\\", name);
    }
  }
}

std::string AccountOfSetAside(const std::string& name) {
  constexpr std::string_view kPrefix = "account-";
  if (!name.starts_with(kPrefix)) return std::string();
  const std::string rest = name.substr(kPrefix.size());
  const std::size_t last = rest.rfind('-');
  if (rest.starts_with("S-") && last != std::string::npos && last > 2) return rest.substr(0, last);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || rest[digits] != '-') return std::string();
  return "uid " + rest.substr(0, digits);
}

std::vector<std::wstring> SetAsideFolders(platform::Directory* folder) {
  std::vector<std::wstring> found;
  if (folder == nullptr || !folder->RestartListing().ok()) return found;
  platform::FindDataW entry;
  while (folder->Next(&entry)) {
    if (!entry.IsDirectory() || entry.IsDirectoryLink()) continue;
    if (entry.name.starts_with(L"account-") && entry.name.size() > 8) found.push_back(entry.name);
  }
  folder->CloseListing();
  return found;
}

void TellSetAside(platform::Directory& folder, const std::vector<std::wstring>& before,
                  const std::string& log_dir, const std::wstring& wide_log_dir) {
  platform::Env& env = platform::CurrentEnv();
  for (const std::wstring& name : SetAsideFolders(&folder)) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    const std::string narrow = env.NarrowName(name);
    const std::string path = log_dir + "\\" + narrow;
    // Its owner, or, where administrators own it (Windows), the account
    // that its name was made for.
    std::string account = env.OtherAccountOwning(wide_log_dir + L"\\" + name);
    const bool owned = !account.empty();
    if (!owned) account = AccountOfSetAside(narrow);
    AMBREL_LOG_ERROR(log::kAmbrelSource, "TellSetAside",
                     "the script set another account's entries aside, whole, in ", path,
                     account.empty() ? ""
                     : owned         ? ", which belongs to "
                                     : ", made for ",
                     account, ": they stay that account's alone, and are not archived");
    events::SetAside(path, account);
  }
}

}  // namespace ambrel
