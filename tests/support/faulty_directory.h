// A walk's directories with faults of a test's choosing, for the tests of
// the removal and of the archive's listing.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/env.h"

namespace ambrel::testing {

// A directory that forwards to the system's, with faults of a test's
// choosing: children that cannot be listed, and a hook run before an entry
// is handed out.
class FaultyDirectory : public platform::DirectoryWrapper {
 public:
  using Hook = std::function<void(const std::wstring& name)>;
  FaultyDirectory(std::unique_ptr<platform::Directory> real, std::set<std::wstring> unlistable,
                  Hook before_entry)
      : DirectoryWrapper(std::move(real)),
        unlistable_(std::move(unlistable)),
        before_entry_(std::move(before_entry)) {}

  bool Next(platform::FindDataW* data) override {
    if (!target().Next(data)) return false;
    if (before_entry_) before_entry_(data->name);
    return true;
  }
  std::unique_ptr<platform::Directory> OpenChild(const std::wstring& name) override {
    if (unlistable_.count(name) != 0) return nullptr;
    std::unique_ptr<platform::Directory> child = target().OpenChild(name);
    if (child == nullptr) return nullptr;
    return std::make_unique<FaultyDirectory>(std::move(child), unlistable_, before_entry_);
  }

 private:
  std::set<std::wstring> unlistable_;
  Hook before_entry_;
};

class FaultyDirectoryEnv : public platform::EnvWrapper {
 public:
  FaultyDirectoryEnv(std::set<std::wstring> unlistable, FaultyDirectory::Hook before_entry)
      : EnvWrapper(platform::DefaultEnv()),
        unlistable_(std::move(unlistable)),
        before_entry_(std::move(before_entry)) {}
  std::unique_ptr<platform::Directory> OpenDirectory(const std::wstring& path) override {
    std::unique_ptr<platform::Directory> real = target().OpenDirectory(path);
    if (real == nullptr) return nullptr;
    return std::make_unique<FaultyDirectory>(std::move(real), unlistable_, before_entry_);
  }

 private:
  std::set<std::wstring> unlistable_;
  FaultyDirectory::Hook before_entry_;
};

}  // namespace ambrel::testing
