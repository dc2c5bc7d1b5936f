#include "collect/work_folders.h"

#include <algorithm>
#include <memory>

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
    const std::string path = log_dir + "\\" + env.NarrowName(name);
    const std::string account = env.OtherAccountOwning(wide_log_dir + L"\\" + name);
    AMBREL_LOG_ERROR(log::kAmbrelSource, "TellSetAside",
                     "the script set another account's entries aside, whole, in ", path,
                     account.empty() ? "" : ", which belongs to ", account,
                     ": they stay that account's alone, and are not archived");
    events::SetAside(path, account);
  }
}

}  // namespace ambrel
