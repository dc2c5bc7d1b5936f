#include "collect/work_folders.h"

#include <memory>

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

}  // namespace ambrel
