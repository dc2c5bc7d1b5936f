// A platform layer that plays a machine which loses power: it notes every
// operation that changes the disk, can "crash" after any one of them (from
// then on nothing reaches the disk), and afterwards puts the disk in a state
// that the crash could have left behind, for the next run to find:
// - a file's bytes written since its last sync are gone: the file holds
//   what it held at that sync, or nothing;
// - optionally, the files created and renamed in a directory since its
//   last sync are undone too: a renamed file is back under its old name,
//   the file it replaced is back, a created one is gone.
// Deletions always stay done, the worst case for the data that they took.
// The collection script is played too: its files count as on the disk once
// it has ended, which no library can change.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace ambrel::testing {

class CrashEnv : public platform::EnvWrapper {
 public:
  enum class Kind { kMakeDirectory, kCreate, kSync, kRename, kSyncDirectory, kRemove };
  struct Op {
    Kind kind;
    std::string path;  // the file, directory or entry
    std::string to;    // where a rename went
  };

  explicit CrashEnv(platform::Env& target) : EnvWrapper(target) {}

  // What the collection script does; run in place of the elevated start.
  std::function<void()> script;
  // Crash once this many operations have changed the disk.
  std::optional<std::size_t> crash_after;
  // Every operation that changed the disk, in order.
  std::vector<Op> ops;

  bool crashed() const { return crashed_; }

  // After a crash: what the disk may hold once the machine is up again.
  // With `undo_entries`, unsynced creations and renames are undone too.
  // Then the machine runs on, without a crash to come.
  void Reboot(bool undo_entries) {
    for (auto& [path, file] : files_) {
      if (!file.dirty) continue;
      std::error_code ignored;
      if (std::filesystem::is_regular_file(SystemPath(path), ignored)) {
        std::ofstream(SystemPath(path), std::ios::binary | std::ios::trunc) << file.synced;
      }
    }
    if (undo_entries) {
      for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) Undo(*it);
    }
    files_.clear();
    pending_.clear();
    crashed_ = false;
    crash_after.reset();
  }

  std::unique_ptr<platform::WritableFile> CreateNewForWrite(const std::string& path) override {
    if (!Happen({Kind::kCreate, path, {}})) return nullptr;
    auto file = target().CreateNewForWrite(path);
    if (file == nullptr) return nullptr;
    files_[path] = File{};
    pending_.push_back({Kind::kCreate, path, {}, std::nullopt});
    return std::make_unique<CrashFile>(std::move(file), *this, path);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return Rename(from, to, [&] { return target().RenameReplacing(from, to); });
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return Rename(from, to, [&] { return target().RenameNoReplace(from, to); });
  }
  bool SyncDirectory(const std::string& path) override {
    if (!Happen({Kind::kSyncDirectory, path, {}}) || !target().SyncDirectory(path)) return false;
    const std::string directory = Normal(path);
    std::erase_if(pending_, [&](const Entry& entry) { return Parent(entry.path) == directory; });
    return true;
  }
  bool MakeDirectory(const std::string& path) override {
    return Happen({Kind::kMakeDirectory, path, {}}) && target().MakeDirectory(path);
  }
  bool RemoveFile(const std::string& path) override {
    return Happen({Kind::kRemove, path, {}}) && target().RemoveFile(path);
  }
  bool RemoveEmptyDirectory(const std::wstring& path) override {
    return Happen({Kind::kRemove, Narrow(path), {}}) && target().RemoveEmptyDirectory(path);
  }
  std::unique_ptr<platform::Directory> OpenDirectory(const std::wstring& path) override {
    auto directory = target().OpenDirectory(path);
    if (directory == nullptr) return nullptr;
    return std::make_unique<CrashDirectory>(std::move(directory), *this, Narrow(path));
  }
  bool StartElevated(const std::wstring& file, const std::wstring& parameters,
                     std::unique_ptr<platform::Process>* process) override {
    if (!script) return target().StartElevated(file, parameters, process);
    script();
    *process = std::make_unique<EndedProcess>();
    return true;
  }

 private:
  // A file as the disk has it after its last sync.
  struct File {
    std::string synced;
    bool dirty = true;  // written since, or never synced
  };
  // A creation or rename that its directory's sync has not made lasting;
  // for a rename, what the file it replaced held.
  struct Entry {
    Kind kind;
    std::string path;
    std::string to;
    std::optional<std::string> replaced;
  };

  class EndedProcess : public platform::Process {
   public:
    bool Wait() override { return true; }
    void Terminate(unsigned) override {}
  };

  class CrashFile : public platform::WritableFile {
   public:
    CrashFile(std::unique_ptr<platform::WritableFile> inner, CrashEnv& env, std::string path)
        : inner_(std::move(inner)), env_(env), path_(std::move(path)) {}
    std::size_t Write(const void* data, std::size_t n) override {
      env_.Dirty(path_);
      return inner_->Write(data, n);
    }
    std::size_t Read(void* buffer, std::size_t n) override { return inner_->Read(buffer, n); }
    bool Seek(std::int64_t offset, Origin origin) override { return inner_->Seek(offset, origin); }
    std::int64_t Tell() override { return inner_->Tell(); }
    bool Sync() override {
      if (!env_.Happen({Kind::kSync, path_, {}}) || !inner_->Sync()) return false;
      env_.Synced(path_);
      return true;
    }
    bool Close() override { return inner_->Close(); }
    bool HasError() const override { return inner_->HasError(); }

   private:
    std::unique_ptr<platform::WritableFile> inner_;
    CrashEnv& env_;
    std::string path_;  // as it was created: a rename comes after the close
  };

  class CrashDirectory : public platform::DirectoryWrapper {
   public:
    CrashDirectory(std::unique_ptr<platform::Directory> inner, CrashEnv& env, std::string path)
        : DirectoryWrapper(std::move(inner)), env_(env), path_(std::move(path)) {}
    std::unique_ptr<platform::Directory> OpenChild(const std::wstring& name) override {
      auto child = target().OpenChild(name);
      if (child == nullptr) return nullptr;
      return std::make_unique<CrashDirectory>(std::move(child), env_, Entry(name));
    }
    bool RemoveChildFile(const std::wstring& name) override {
      return env_.Happen({Kind::kRemove, Entry(name), {}}) && target().RemoveChildFile(name);
    }
    bool RemoveChildFileIfArchived(const std::wstring& name,
                                   const platform::FileStamps& archived) override {
      return env_.Happen({Kind::kRemove, Entry(name), {}}) &&
             target().RemoveChildFileIfArchived(name, archived);
    }
    bool RemoveChildDirectory(const std::wstring& name) override {
      return env_.Happen({Kind::kRemove, Entry(name), {}}) && target().RemoveChildDirectory(name);
    }

   private:
    std::string Entry(const std::wstring& name) const { return path_ + "\\" + Narrow(name); }

    CrashEnv& env_;
    std::string path_;
  };

  // The test's paths are ASCII.
  static std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
  }
  static std::filesystem::path SystemPath(std::string path) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  }
  // One spelling for a directory: backslashes, no separator at the end.
  static std::string Normal(std::string path) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
    return path;
  }
  static std::string Parent(const std::string& path) {
    const std::string normal = Normal(path);
    return normal.substr(0, normal.rfind('\\'));
  }

  // Notes an operation that is to change the disk; false once the machine
  // has crashed, when it changes nothing. The operation at the crash point
  // itself happens.
  bool Happen(Op op) {
    if (crashed_) return false;
    ops.push_back(std::move(op));
    if (crash_after && ops.size() >= *crash_after) crashed_ = true;
    return true;
  }

  void Dirty(const std::string& path) { files_[path].dirty = true; }
  void Synced(const std::string& path) {
    File& file = files_[path];
    file.synced = ReadFile(SystemPath(path));
    file.dirty = false;
  }

  template <class Move>
  bool Rename(const std::string& from, const std::string& to, Move move) {
    if (!Happen({Kind::kRename, from, to})) return false;
    std::optional<std::string> replaced;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(SystemPath(to), ignored)) {
      replaced = ReadFile(SystemPath(to));
    }
    if (!move()) return false;
    if (auto found = files_.extract(from)) {
      found.key() = to;
      files_.insert(std::move(found));
    }
    // The test renames within one directory only.
    pending_.push_back({Kind::kRename, from, to, replaced});
    return true;
  }

  void Undo(const Entry& entry) {
    std::error_code ignored;
    if (entry.kind == Kind::kCreate) {
      std::filesystem::remove(SystemPath(entry.path), ignored);
      return;
    }
    std::filesystem::rename(SystemPath(entry.to), SystemPath(entry.path), ignored);
    if (entry.replaced) {
      std::ofstream(SystemPath(entry.to), std::ios::binary) << *entry.replaced;
    }
  }

  bool crashed_ = false;
  std::map<std::string, File> files_;
  std::vector<Entry> pending_;
};

}  // namespace ambrel::testing
