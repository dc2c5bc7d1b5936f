/*
 * Holds the switch between the system's Env and a test's, and splits a path so that callers can
 * work on an entry through its open parent directory.
 */
#include "platform/env.h"

#include <atomic>

#include "common/wide_text.h"

namespace platform {
namespace {
// Not owned: whoever sets it keeps the object alive until it is replaced or cleared.
std::atomic<Env*> g_env_for_testing{nullptr};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

Env& CurrentEnv() {
  Env* env = g_env_for_testing.load();
  return env != nullptr ? *env : DefaultEnv();
}

void SetEnvForTesting(Env* env) { g_env_for_testing.store(env); }

// For "C:\logs\a.txt" this opens "C:\logs" and gives "a.txt". Both outputs are emptied first, and
// the name is filled only when the open succeeds.
Status OpenParent(const std::wstring& path, std::unique_ptr<Directory>* folder,
                  std::wstring* name) {
  folder->reset();
  name->clear();
  std::size_t last = path.size();
  while (last > 0 && !IsSeparator(path[last - 1])) --last;
  std::wstring leaf = path.substr(last);
  // A path that ends in a separator leaves an empty leaf.
  if (leaf.empty() || leaf == L"." || leaf == L"..") {
    return Status(Status::Kind::kNotFound, "names no entry", "opening",
                  CurrentEnv().NarrowName(path));
  }
  std::wstring parent = path.substr(0, last);
  // The separator goes with the parent's name, except where it is the root
  // ("/", "C:\") or the drive alone would name its current directory.
  if (parent.empty()) {
    // A bare name lies in the current directory.
    parent = L".";
  } else if (parent.size() > 1 && !(parent.size() == 3 && parent[1] == L':')) {
    while (parent.size() > 1 && IsSeparator(parent.back())) parent.pop_back();
  }
  const Status opened = CurrentEnv().OpenDirectory(parent, folder);
  if (opened.ok()) *name = std::move(leaf);
  return opened;
}

Status Directory::OpenChildForReadUtf8(std::string_view name, std::unique_ptr<ReadableFile>* file) {
  return OpenChildForRead(wide_text::FromUtf8<wchar_t>(name, wide_text::Invalid::kEscape), file);
}

}  // namespace platform
