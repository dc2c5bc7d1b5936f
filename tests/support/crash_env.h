// A platform layer that plays a machine which loses power: it notes every
// operation that changes the disk, can "crash" after any one of them (from
// then on nothing reaches the disk), and afterwards puts the disk in a state
// that the crash could have left behind, for the next run to find:
// - a file's bytes written since its last sync are gone: the file holds
//   what it held at that sync, or nothing;
// - optionally, the files created and renamed in a directory since its
//   last sync are undone too: a renamed file is back under its old name,
//   the file it replaced is back, and a created one is gone.
// Deletions always stay done, the worst case for the data that they took.
// It can crash more than once (a crash point for each run of the machine),
// and a directory's sync can fail, with nothing made lasting.
// It also plays processes that are killed while the machine runs on: each
// thread plays the process that `current_process` names, and Kill ends one
// as the system does, its open files closed (its locks released with them)
// and nothing it tries afterwards reaching the disk; what it did stays done.
// The collection script is played too: its files count as on the disk once
// it has ended, which no library can change.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "support/creating_directory.h"
#include "support/temp_dir.h"

namespace ambrel::testing {

class CrashEnv : public platform::EnvWrapper {
 public:
  enum class Kind { kCreate, kSync, kRename, kSyncDirectory, kRemove };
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
  // The crash points after the first, each counted from the reboot before
  // it; the next one is armed at each reboot.
  std::vector<std::size_t> later_crashes;
  // The directory syncs that fail, by their place among the operations
  // (from 1).
  std::vector<std::size_t> failing_syncs;
  // Every operation that changed the disk, in order.
  std::vector<Op> ops;
  // Operations that fail instead, by their place among the operations
  // (from 1), with the errno value of their reason.
  std::map<std::size_t, int> faults;
  // Run with its place before each operation happens.
  std::function<void(std::size_t)> before_op;
  // Whether syncs reach the system: a test that needs no real crash safety
  // of the system (tmpfs) can spare them.
  bool forward_syncs = true;

  // The process that the calling thread plays.
  static inline thread_local int current_process = 0;
  // Kills the process `killed`: every file that it holds open is closed,
  // as the system closes a dead process's descriptors, and from then on
  // nothing that its thread tries changes the disk.
  void Kill(int killed) {
    dead_.insert(killed);
    for (CrashFile* file : open_files_[killed]) file->Release();
  }
  // Whether the calling thread's process was killed.
  bool Dead() const { return dead_.count(current_process) != 0; }

  bool crashed() const { return crashed_; }
  // Whether the run went on after the crash, trying an operation that it
  // kept from the disk: not when the crash came after the run's last one,
  // which is then no more than an ordinary end.
  bool tried_after_crash() const { return tried_after_crash_; }

  // After a crash: what the disk may hold once the machine is up again.
  // With `undo_entries`, unsynced creations and renames are undone too.
  // Then the machine runs on, until the next crash point if any.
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
    tried_after_crash_ = false;
    crash_after.reset();
    if (!later_crashes.empty()) {
      crash_after = ops.size() + later_crashes.front();
      later_crashes.erase(later_crashes.begin());
    }
  }

  platform::Status OpenDirectory(const std::wstring& path,
                                 std::unique_ptr<platform::Directory>* directory) override {
    const platform::Status status = target().OpenDirectory(path, directory);
    if (!status.ok()) return status;
    *directory =
        std::make_unique<CrashDirectory>(std::move(*directory), *this, Normal(Narrow(path)));
    return status;
  }
  platform::Status StartElevated(const std::wstring& file, const std::wstring& parameters,
                                 std::unique_ptr<platform::Process>* process) override {
    if (!script) return target().StartElevated(file, parameters, process);
    script();
    *process = std::make_unique<EndedProcess>();
    return platform::Status();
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
        : inner_(std::move(inner)), env_(env), path_(std::move(path)), owner_(current_process) {
      env_.open_files_[owner_].insert(this);
    }
    ~CrashFile() override { env_.open_files_[owner_].erase(this); }
    CrashFile(const CrashFile&) = delete;
    CrashFile& operator=(const CrashFile&) = delete;

    // Closed by its process's death: nothing reaches it any more. What
    // the process still buffered reaches the file as it closes, which no
    // check minds: a dead process commits no file.
    void Release() { inner_.reset(); }

    std::size_t Write(const void* data, std::size_t n) override {
      if (inner_ == nullptr) return 0;
      env_.Dirty(path_);
      return inner_->Write(data, n);
    }
    std::size_t Read(void* buffer, std::size_t n) override {
      return inner_ != nullptr ? inner_->Read(buffer, n) : 0;
    }
    platform::Status Seek(std::int64_t offset, Origin origin) override {
      return inner_ != nullptr ? inner_->Seek(offset, origin) : env_.Down(path_);
    }
    std::int64_t Tell() override { return inner_ != nullptr ? inner_->Tell() : -1; }
    platform::Status Sync() override {
      if (inner_ == nullptr || !env_.Happen({Kind::kSync, path_, {}})) return env_.Down(path_);
      if (env_.forward_syncs) {
        const platform::Status synced = inner_->Sync();
        if (!synced.ok()) return synced;
      } else {
        // Unforwarded, the sync still hands what the stream holds to the
        // system, as a sync does: other readers see the bytes from here on.
        const platform::Status handed = inner_->Seek(0, Origin::kCurrent);
        if (!handed.ok()) return handed;
      }
      env_.Synced(path_);
      return platform::Status();
    }
    platform::Status Close() override {
      return inner_ != nullptr ? inner_->Close() : env_.Down(path_);
    }
    platform::Status status() const override {
      return inner_ != nullptr ? inner_->status() : env_.Down(path_);
    }
    platform::Status Stamp(platform::FileStamp* stamp) const override {
      return inner_ != nullptr ? inner_->Stamp(stamp) : env_.Down(path_);
    }

   private:
    std::unique_ptr<platform::WritableFile> inner_;
    CrashEnv& env_;
    std::string path_;  // as it was created: a rename comes after the close
    int owner_;         // the process that holds it open
  };

  // Every change of the disk through an open directory: the collection
  // works on the folders it holds open.
  class CrashDirectory : public CreatingDirectory {
   public:
    CrashDirectory(std::unique_ptr<platform::Directory> inner, CrashEnv& env, std::string path)
        : CreatingDirectory(std::move(inner)), env_(env), path_(std::move(path)) {}
    platform::Status OpenChild(const std::wstring& name,
                               std::unique_ptr<platform::Directory>* child) override {
      const platform::Status status = target().OpenChild(name, child);
      if (!status.ok()) return status;
      *child = std::make_unique<CrashDirectory>(std::move(*child), env_, Entry(name));
      return status;
    }
    platform::Status RemoveChildFile(const std::wstring& name) override {
      if (!env_.Happen({Kind::kRemove, Entry(name), {}})) return env_.Down(Entry(name));
      return target().RemoveChildFile(name);
    }
    platform::Status RemoveChildFileIfArchived(const std::wstring& name,
                                               const platform::FileStamps& archived) override {
      if (!env_.Happen({Kind::kRemove, Entry(name), {}})) return env_.Down(Entry(name));
      return target().RemoveChildFileIfArchived(name, archived);
    }
    platform::Status RemoveChildDirectory(const std::wstring& name) override {
      if (!env_.Happen({Kind::kRemove, Entry(name), {}})) return env_.Down(Entry(name));
      return target().RemoveChildDirectory(name);
    }
    platform::Status RemoveChildUnlessHeld(const std::wstring& name) override {
      if (!env_.Happen({Kind::kRemove, Entry(name), {}})) return env_.Down(Entry(name));
      return target().RemoveChildUnlessHeld(name);
    }
    platform::Status Create(const std::wstring& name, std::unique_ptr<platform::WritableFile>* file,
                            bool held) override {
      const std::string path = Entry(name);
      if (!env_.Happen({Kind::kCreate, path, {}})) return env_.Down(path);
      const platform::Status status = CreateInTarget(name, file, held);
      if (!status.ok()) return status;
      env_.files_[path] = File{};
      env_.pending_.push_back({Kind::kCreate, path, {}, std::nullopt});
      *file = std::make_unique<CrashFile>(std::move(*file), env_, path);
      return status;
    }
    platform::Status RenameChild(const std::wstring& from, const std::wstring& to) override {
      std::optional<platform::Status> status;
      env_.Rename(Entry(from), Entry(to), [&] {
        status = target().RenameChild(from, to);
        return status->ok();
      });
      return status ? *status : env_.Down(Entry(from));
    }
    // A sync not forwarded counts as a flush: the model keeps what it covers.
    platform::Status Sync(platform::DirectorySync* done) override {
      if (!env_.Happen({Kind::kSyncDirectory, path_, {}})) return env_.Down(path_);
      const auto& failing = env_.failing_syncs;
      if (std::find(failing.begin(), failing.end(), env_.ops.size()) != failing.end()) {
        return platform::ErrnoStatus(EIO, "syncing", path_);
      }
      if (done != nullptr) *done = platform::DirectorySync::kFlushed;
      const platform::Status status = env_.forward_syncs ? target().Sync(done) : platform::Status();
      if (status.ok()) env_.SyncedEntries(path_);
      return status;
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
  // has crashed, or the calling process is dead, when it changes nothing.
  // The operation at the crash point itself happens; one of a process
  // killed while before_op ran stays noted, but does not happen.
  bool Happen(Op op) {
    if (Dead()) {
      last_error_ = EIO;
      return false;
    }
    if (crashed_) {
      tried_after_crash_ = true;
      last_error_ = EIO;
      return false;
    }
    ops.push_back(std::move(op));
    if (before_op) before_op(ops.size());
    if (Dead()) {
      last_error_ = EIO;
      return false;
    }
    if (const auto fault = faults.find(ops.size()); fault != faults.end()) {
      last_error_ = fault->second;
      return false;
    }
    if (crash_after && ops.size() >= *crash_after) crashed_ = true;
    return true;
  }
  // The reason that an operation that did not happen gives: the fault's, or
  // that of a machine that is down.
  platform::Status Down(const std::string& path) const {
    return platform::ErrnoStatus(last_error_, "changing", path);
  }
  int last_error_ = EIO;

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

  // The entries of `directory` are on the disk now.
  void SyncedEntries(const std::string& directory) {
    std::erase_if(pending_, [&](const Entry& entry) { return Parent(entry.path) == directory; });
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
  bool tried_after_crash_ = false;
  std::set<int> dead_;
  std::map<int, std::set<CrashFile*>> open_files_;  // by the process holding them
  std::map<std::string, File> files_;
  std::vector<Entry> pending_;
};

}  // namespace ambrel::testing
