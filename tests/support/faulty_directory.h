// The one wrapper of a walk's and a held folder's directories with faults of
// a test's choosing, for the tests of the removal, the archive's listing,
// its temporary and its commit.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "support/creating_directory.h"

namespace ambrel::testing {

// What a FaultyDirectory does beside forwarding, shared by the directories
// opened below it.
struct DirectoryFaults {
  // Children that cannot be listed.
  std::set<std::wstring> unlistable;
  // Run before an entry is handed out.
  std::function<void(const std::wstring& name)> before_entry;
  // Run before each operation that changes the folder ("creating",
  // "renaming", "deleting", "syncing") on the entry `name` (empty for the
  // folder's sync) of the folder at `folder` (its path as it was opened): a
  // failed Status fails the operation with that reason.
  std::function<platform::Status(const char* operation, const std::wstring& folder,
                                 const std::wstring& name)>
      before_change;
  // Run with a file's path (the opened folder's path and the names below
  // it, joined with '\\') before it is opened for reading: false fails the
  // open.
  std::function<bool(const std::wstring& path)> before_read{};
  // Run with that path once the open has been tried.
  std::function<void(const std::wstring& path)> after_read{};
  // Wrap a file that was opened for reading, and one that was created with
  // its path.
  std::function<std::unique_ptr<platform::ReadableFile>(std::unique_ptr<platform::ReadableFile>)>
      wrap_read{};
  std::function<std::unique_ptr<platform::WritableFile>(std::unique_ptr<platform::WritableFile>,
                                                        const std::wstring& path)>
      wrap_created{};
  // Whether a listing's close succeeds, asked after the real close.
  std::function<bool()> listing_closes{};
  // Subdirectories shown as links to directories (junctions, mount points,
  // directory symbolic links, which Wine cannot make): the listing gives
  // them FILE_ATTRIBUTE_REPARSE_POINT, and so does ExamineChild unless they
  // are `opened_as_target` too, as Wine opens a Unix link. Their removal
  // deletes nothing and is noted in `removed_links`.
  std::set<std::wstring> directory_links{};
  std::set<std::wstring> opened_as_target{};
  // What was done to those links: "opened <name>" and "removed <name>".
  std::shared_ptr<std::vector<std::wstring>> link_calls =
      std::make_shared<std::vector<std::wstring>>();
  // Asked before an entry is handed out: a failed Status ends the listing
  // there, on that error.
  std::function<platform::Status(const std::wstring& name)> listing_ends{};
};

// A directory that forwards to the system's, with the faults of `faults`.
class FaultyDirectory : public CreatingDirectory {
 public:
  using Hook = std::function<void(const std::wstring& name)>;
  FaultyDirectory(std::unique_ptr<platform::Directory> real,
                  std::shared_ptr<const DirectoryFaults> faults, std::wstring path = {})
      : CreatingDirectory(std::move(real)), faults_(std::move(faults)), path_(std::move(path)) {}

  bool Next(platform::FindDataW* data) override {
    if (!listing_status_.ok() || !target().Next(data)) return false;
    if (faults_->listing_ends) listing_status_ = faults_->listing_ends(data->name);
    if (!listing_status_.ok()) return false;
    if (faults_->before_entry) faults_->before_entry(data->name);
    if (IsLink(data->name)) data->attributes |= platform::kAttrReparsePoint;
    return true;
  }
  platform::Status ListingStatus() const override {
    return listing_status_.ok() ? target().ListingStatus() : listing_status_;
  }
  platform::Status RestartListing() override {
    listing_status_ = platform::Status();
    return target().RestartListing();
  }
  platform::Status ExamineChild(const std::wstring& name, platform::FindDataW* found,
                                platform::FileStamp* stamp) override {
    const platform::Status examined = target().ExamineChild(name, found, stamp);
    if (examined.ok() && IsLink(name) && faults_->opened_as_target.count(name) == 0) {
      found->attributes |= platform::kAttrReparsePoint;
    }
    return examined;
  }
  platform::Status RemoveChildDirectory(const std::wstring& name) override {
    if (!IsLink(name)) return target().RemoveChildDirectory(name);
    faults_->link_calls->push_back(L"removed " + name);
    return platform::Status();
  }
  platform::Status OpenChild(const std::wstring& name,
                             std::unique_ptr<platform::Directory>* child) override {
    return OpenFaultyChild(name, child, &platform::Directory::OpenChild);
  }
  platform::Status OpenChildToEmpty(const std::wstring& name,
                                    std::unique_ptr<platform::Directory>* child) override {
    return OpenFaultyChild(name, child, &platform::Directory::OpenChildToEmpty);
  }
  platform::Status OpenFaultyChild(
      const std::wstring& name, std::unique_ptr<platform::Directory>* child,
      platform::Status (platform::Directory::*open)(const std::wstring&,
                                                    std::unique_ptr<platform::Directory>*)) {
    child->reset();
    if (IsLink(name)) faults_->link_calls->push_back(L"opened " + name);
    if (faults_->unlistable.count(name) != 0) return Injected("opening", name);
    const platform::Status opened = (target().*open)(name, child);
    if (!opened.ok()) return opened;
    *child = std::make_unique<FaultyDirectory>(std::move(*child), faults_, Child(name));
    return opened;
  }
  platform::Status OpenChildForRead(const std::wstring& name,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
    file->reset();
    const std::wstring path = Child(name);
    if (faults_->before_read && !faults_->before_read(path)) return Injected("opening", name);
    const platform::Status opened = target().OpenChildForRead(name, file);
    if (faults_->after_read) faults_->after_read(path);
    if (opened.ok() && faults_->wrap_read) *file = faults_->wrap_read(std::move(*file));
    return opened;
  }
  platform::Status CloseListing() override {
    const platform::Status closed = target().CloseListing();
    if (!closed.ok()) return closed;
    if (faults_->listing_closes && !faults_->listing_closes()) return Injected("closing", L"");
    return closed;
  }
  platform::Status Create(const std::wstring& name, std::unique_ptr<platform::WritableFile>* file,
                          bool held) override {
    const platform::Status fault = Change("creating", name);
    if (!fault.ok()) return fault;
    const platform::Status created = CreateInTarget(name, file, held);
    if (created.ok() && faults_->wrap_created) {
      *file = faults_->wrap_created(std::move(*file), Child(name));
    }
    return created;
  }
  platform::Status RenameChild(const std::wstring& from, const std::wstring& to) override {
    const platform::Status fault = Change("renaming", from);
    return fault.ok() ? target().RenameChild(from, to) : fault;
  }
  platform::Status RemoveChildUnlessHeld(const std::wstring& name) override {
    const platform::Status fault = Change("deleting", name);
    return fault.ok() ? target().RemoveChildUnlessHeld(name) : fault;
  }
  platform::Status RemoveChildFile(const std::wstring& name) override {
    const platform::Status fault = Change("deleting", name);
    return fault.ok() ? target().RemoveChildFile(name) : fault;
  }
  platform::Status RemoveChildFileIfArchived(const std::wstring& name,
                                             const platform::FileStamps& archived) override {
    const platform::Status fault = Change("deleting", name);
    return fault.ok() ? target().RemoveChildFileIfArchived(name, archived) : fault;
  }
  platform::Status Sync(platform::DirectorySync* done) override {
    const platform::Status fault = Change("syncing", L"");
    return fault.ok() ? target().Sync(done) : fault;
  }

 private:
  std::wstring Child(const std::wstring& name) const { return path_ + L"\\" + name; }
  bool IsLink(const std::wstring& name) const { return faults_->directory_links.count(name) != 0; }
  platform::Status Change(const char* operation, const std::wstring& name) const {
    return faults_->before_change ? faults_->before_change(operation, path_, name)
                                  : platform::Status();
  }
  // The failure of `operation` on the entry `name` that the test chose.
  platform::Status Injected(const char* operation, const std::wstring& name) const {
    return platform::Status(platform::Status::Kind::kOther, "injected", operation,
                            std::string(name.begin(), name.end()));
  }

  std::shared_ptr<const DirectoryFaults> faults_;
  std::wstring path_;                // as the folder was opened, for the hooks
  platform::Status listing_status_;  // the end that listing_ends chose
};

// Opens the directory `path` through `target` as a FaultyDirectory with
// `faults`: what every layer of the tests whose directories are faulty does.
inline platform::Status OpenFaultyDirectory(platform::Env& target, const std::wstring& path,
                                            std::shared_ptr<const DirectoryFaults> faults,
                                            std::unique_ptr<platform::Directory>* directory) {
  const platform::Status opened = target.OpenDirectory(path, directory);
  if (opened.ok()) {
    *directory = std::make_unique<FaultyDirectory>(std::move(*directory), std::move(faults), path);
  }
  return opened;
}

// The system's layer whose directories are FaultyDirectory ones.
class FaultyDirectoryEnv : public platform::EnvWrapper {
 public:
  explicit FaultyDirectoryEnv(DirectoryFaults faults,
                              platform::Env& target = platform::DefaultEnv())
      : EnvWrapper(target), faults_(std::make_shared<DirectoryFaults>(std::move(faults))) {}
  FaultyDirectoryEnv(std::set<std::wstring> unlistable, FaultyDirectory::Hook before_entry)
      : FaultyDirectoryEnv(
            DirectoryFaults{std::move(unlistable), std::move(before_entry), {}, {}, {}}) {}
  platform::Status OpenDirectory(const std::wstring& path,
                                 std::unique_ptr<platform::Directory>* directory) override {
    return OpenFaultyDirectory(target(), path, faults_, directory);
  }
  DirectoryFaults& faults() { return *faults_; }

 private:
  std::shared_ptr<DirectoryFaults> faults_;
};

}  // namespace ambrel::testing
