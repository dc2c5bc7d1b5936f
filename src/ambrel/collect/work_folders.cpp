#include "collect/work_folders.h"

#include <memory>

#include "log.h"

namespace ambrel {

bool IsWorkFolderName(const std::string& name) {
  constexpr char kPrefix[] = ".collecting";
  constexpr std::size_t kLength = sizeof kPrefix - 1;
  return name.size() > kLength + 1 && name.starts_with(kPrefix) &&
         (name[kLength] == '-' || name[kLength] == '.');
}

void LogLeftWorkFolders(platform::Env& env, const std::string& log_dir) {
  platform::FindData entry;
  const std::unique_ptr<platform::Finder> finder = env.FindKinds(log_dir + "\\*.*", &entry);
  if (finder == nullptr) return;
  do {
    if (entry.IsDirectory() && !entry.IsDirectoryLink() && IsWorkFolderName(entry.name)) {
      AMBREL_LOG_ERROR(log::kAmbrelSource, "LogLeftWorkFolders",
                       "a work folder of the collection script is left: ", log_dir, "\\",
                       entry.name);
    }
  } while (finder->Next(&entry));
}

}  // namespace ambrel
