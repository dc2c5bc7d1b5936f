// What the archive tests share: the check of an archive by outside readers,
// a platform layer with faults to order, and scoped settings of the
// environment.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/faulty_directory.h"
#include "support/scoped.h"
#include "zip_readers/readers.h"

namespace ambrel::testing {

// Runs the outside readers on `archive` within a test.
inline ::testing::AssertionResult ReadersAccept(const std::string& archive,
                                                const std::vector<ExpectedMember>& members) {
  std::string output;
  if (RunReaders(archive, members, &output)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Posix(archive) << ":\n" << output;
}

// The platform layer with faults that a healthy machine cannot be made to
// show, each off until a test sets it; it also notes what each read gave.
// Its directories are the one faulty-directory wrapper's.
class FaultEnv : public platform::EnvWrapper {
 public:
  // The next read of any source gives 100 bytes at most, or none, while
  // the file goes on.
  enum class ReadFault { kNone, kShort, kEmpty };

  FaultEnv() : EnvWrapper(platform::DefaultEnv()) {}

  bool fail_find_close = false;
  ReadFault read_fault = ReadFault::kNone;
  // Archive writes of more bytes than this fail.
  std::size_t largest_write = SIZE_MAX;
  // Archive writes fail with this errno value as their reason, when it is
  // not 0 (ENOSPC: the disk is full).
  int write_error = 0;
  bool fail_create = false;
  bool fail_archive_close = false;
  bool fail_rename = false;
  bool fail_sync = false;
  bool fail_directory_sync = false;
  std::vector<std::size_t> reads;  // what each source read gave

  platform::Status OpenDirectory(const std::wstring& path,
                                 std::unique_ptr<platform::Directory>* directory) override {
    return OpenFaultyDirectory(target(), path, WalkFaults(), directory);
  }

 private:
  // A walk's directory: its listing's close fails when told, its files are
  // read with the read faults, and the archive's temporary, its
  // commit and its folder's sync fail when told.
  std::shared_ptr<const DirectoryFaults> WalkFaults() {
    auto faults = std::make_shared<ambrel::testing::DirectoryFaults>();
    faults->before_change = [this](const char* operation, const std::wstring& folder,
                                   const std::wstring& name) {
      const std::string done = operation;
      if (done == "creating" && fail_create) {
        return platform::ErrnoStatus(EACCES, "creating", NarrowName(folder + L"\\" + name));
      }
      if (done == "renaming" && fail_rename) {
        return platform::ErrnoStatus(EACCES, "renaming", NarrowName(name));
      }
      if (done == "syncing" && fail_directory_sync) {
        return platform::ErrnoStatus(EIO, "syncing", NarrowName(folder));
      }
      return platform::Status();
    };
    faults->wrap_read = [this](std::unique_ptr<platform::ReadableFile> file) {
      return std::unique_ptr<platform::ReadableFile>(
          std::make_unique<FaultyReadable>(std::move(file), this));
    };
    faults->wrap_created = [this](std::unique_ptr<platform::WritableFile> file,
                                  const std::wstring& path) {
      return std::unique_ptr<platform::WritableFile>(
          std::make_unique<FaultyWritable>(std::move(file), NarrowName(path), this));
    };
    faults->listing_closes = [this] { return !fail_find_close; };
    return faults;
  }

 private:
  class FaultyReadable : public platform::ReadableFile {
   public:
    FaultyReadable(std::unique_ptr<platform::ReadableFile> inner, FaultEnv* env)
        : inner_(std::move(inner)), env_(env) {}
    std::size_t Read(void* buffer, std::size_t n) override {
      std::size_t got = inner_->Read(buffer, n);
      if (env_->read_fault == ReadFault::kShort) got = got > 100 ? 100 : got;
      if (env_->read_fault == ReadFault::kEmpty) got = 0;
      env_->read_fault = ReadFault::kNone;
      env_->reads.push_back(got);
      return got;
    }
    bool AtEnd() const override { return inner_->AtEnd(); }
    bool Seek(std::uint64_t offset) override { return inner_->Seek(offset); }
    std::uint64_t Size() const override { return inner_->Size(); }
    platform::FileStamp Stamp() const override { return inner_->Stamp(); }
    platform::Status Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<platform::ReadableFile> inner_;
    FaultEnv* env_;
  };

  class FaultyWritable : public platform::WritableFileWrapper {
   public:
    FaultyWritable(std::unique_ptr<platform::WritableFile> inner, std::string path, FaultEnv* env)
        : WritableFileWrapper(std::move(inner)), path_(std::move(path)), env_(env) {}
    std::size_t Write(const void* data, std::size_t n) override {
      if (env_->write_error != 0) {
        Failed(platform::ErrnoStatus(env_->write_error, "writing", path_));
        return 0;
      }
      return n > env_->largest_write ? 0 : target().Write(data, n);
    }
    platform::Status Sync() override {
      if (env_->fail_sync) return Failed(platform::ErrnoStatus(EIO, "syncing", path_));
      return target().Sync();
    }
    platform::Status Close() override {
      const platform::Status closed = target().Close();
      if (closed.ok() && env_->fail_archive_close) {
        return Failed(platform::ErrnoStatus(EIO, "closing", path_));
      }
      return closed;
    }
    platform::Status status() const override {
      return failure_.ok() ? target().status() : failure_;
    }

   private:
    // Keeps the first injected failure as the file's status; returns it.
    platform::Status Failed(platform::Status failure) {
      if (failure_.ok()) failure_ = failure;
      return failure;
    }

    std::string path_;
    FaultEnv* env_;
    platform::Status failure_;
  };
};

}  // namespace ambrel::testing
