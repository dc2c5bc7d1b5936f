// The contenders of scripts/bench that are this project's code or its
// floor, one run per process, so that each is measured as the outside
// tools are:
//   ambrel_archive_tool zip FOLDER BASE ARCHIVE  the archive stage: AddDir
//                                                and ToZip, as the flow does
//   ambrel_archive_tool floor FOLDER OUT         what no writer can beat:
//       the same files walked with a plain loop and opened relative to
//       their directory, read in blocks of 8192 bytes, their CRC-32, and
//       deflated at the default level by one raw stream reset for each
//       file, the deflated bytes appended to OUT
//   ambrel_archive_tool plain FOLDER BASE ARCHIVE the same set as minizip's
//                                                own compression writes it,
//                                                the bytes the archive stage
//                                                must write too
//   ambrel_archive_tool unsynced FOLDER BASE ARCHIVE  the archive stage with
//                                                no sync of the archive or
//                                                its folder: what the syncs
//                                                cost
//   ambrel_archive_tool remove FOLDER BASE ARCHIVE the removal as the flow
//       takes it: AddDir and ToZip, then RemoveDir with the archived set;
//       prints the seconds that RemoveDir took
// Every mode prints, last, the process's own peak resident memory
// ("peak_kib N", VmHWM). Paths are the system's; the exit status is 0 when
// the run succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collect/remove_dir.h"
#include "imported/suite.h"
#include "platform/env.h"
#include "support/scoped.h"
#include "zip/ziphelper.h"
#include "zip_readers/plain_writer.h"

namespace {

namespace fs = std::filesystem;

// The floor: the same files, walked one directory at a time, each opened
// relative to its directory, read in blocks of 8192 bytes, its CRC-32
// taken and its bytes deflated by one raw stream reset for each file; the
// deflated bytes gathered and written in large blocks.
class Floor {
 public:
  explicit Floor(int out) : out_(out), buffer_(8192), deflated_(16384) {
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Floor() { deflateEnd(&stream_); }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  bool Run(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!ready_ || fd < 0) return false;
    Walk(fd);
    Flush();
    return ::write(out_, &crcs_, sizeof crcs_) == sizeof crcs_;
  }

 private:
  void Walk(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' &&
          (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0'))) {
        continue;
      }
      if (entry->d_type == DT_DIR) {
        const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) Walk(child);
      } else if (entry->d_type == DT_REG) {
        const int file = ::openat(fd, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (file >= 0) Deflate(file);
      }
    }
    ::closedir(dir);
  }

  void Deflate(int file) {
    deflateReset(&stream_);
    uLong crc = crc32(0, nullptr, 0);
    for (ssize_t n; (n = ::read(file, buffer_.data(), buffer_.size())) > 0;) {
      crc = crc32(crc, buffer_.data(), static_cast<uInt>(n));
      stream_.next_in = buffer_.data();
      stream_.avail_in = static_cast<uInt>(n);
      Run(Z_NO_FLUSH);
    }
    ::close(file);
    Run(Z_FINISH);
    crcs_ ^= crc;
  }

  void Run(int flush) {
    int result = Z_OK;
    do {
      stream_.next_out = deflated_.data();
      stream_.avail_out = static_cast<uInt>(deflated_.size());
      result = deflate(&stream_, flush);
      pending_.insert(pending_.end(), deflated_.data(),
                      deflated_.data() + (deflated_.size() - stream_.avail_out));
      if (pending_.size() >= (1u << 16)) Flush();
    } while (stream_.avail_out == 0 && result != Z_STREAM_END);
  }

  void Flush() {
    if (!pending_.empty() && ::write(out_, pending_.data(), pending_.size()) < 0) failed_ = true;
    pending_.clear();
  }

  int out_;
  z_stream stream_{};
  bool ready_ = false;
  bool failed_ = false;
  std::vector<unsigned char> buffer_;
  std::vector<unsigned char> deflated_;
  std::vector<unsigned char> pending_;
  uLong crcs_ = 0;
};

int RunFloor(const std::string& folder, const std::string& out_path) {
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  Floor floor(out);
  const bool ran = floor.Run(folder.c_str());
  return ::close(out) == 0 && ran ? 0 : 1;
}

// The process's peak resident memory, from the kernel's own count.
void PrintPeak() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("peak_kib %ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
    }
  }
}

// The platform whose syncs return at once, having done nothing.
class UnsyncedEnv : public platform::EnvWrapper {
 public:
  UnsyncedEnv() : EnvWrapper(platform::DefaultEnv()) {}
  // The archive's folder, where its temporary is made and synced.
  platform::Status OpenDirectory(const std::wstring& path,
                                 std::unique_ptr<platform::Directory>* directory) override {
    const platform::Status status = target().OpenDirectory(path, directory);
    if (status.ok()) *directory = std::make_unique<UnsyncedDirectory>(std::move(*directory));
    return status;
  }

 private:
  class UnsyncedDirectory : public platform::DirectoryWrapper {
   public:
    using DirectoryWrapper::DirectoryWrapper;
    platform::Status CreateChild(const std::wstring& name,
                                 std::unique_ptr<platform::WritableFile>* file) override {
      const platform::Status status = target().CreateChild(name, file);
      if (status.ok()) *file = std::make_unique<UnsyncedFile>(std::move(*file));
      return status;
    }
    platform::Status Sync(platform::DirectorySync*) override { return platform::Status(); }
  };

  class UnsyncedFile : public platform::WritableFile {
   public:
    explicit UnsyncedFile(std::unique_ptr<platform::WritableFile> inner)
        : inner_(std::move(inner)) {}
    std::size_t Write(const void* data, std::size_t n) override { return inner_->Write(data, n); }
    std::size_t Read(void* buffer, std::size_t n) override { return inner_->Read(buffer, n); }
    platform::Status Seek(std::int64_t offset, Origin origin) override {
      return inner_->Seek(offset, origin);
    }
    std::int64_t Tell() override { return inner_->Tell(); }
    platform::Status Sync() override { return platform::Status(); }
    platform::Status Close() override { return inner_->Close(); }
    platform::Status status() const override { return inner_->status(); }
    platform::Status Stamp(platform::FileStamp* stamp) const override {
      return inner_->Stamp(stamp);
    }

   private:
    std::unique_ptr<platform::WritableFile> inner_;
  };
};

int Zip(const std::string& folder, const std::string& base, const std::string& archive) {
  ambrel::ZipHelper zip;
  zip.AddDir(folder.c_str(), base.c_str());
  return zip.ToZip(archive.c_str()) ? 0 : 1;
}

int Main(const std::vector<std::string>& args) {
  if (args.size() == 4 && args[0] == "zip") return Zip(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "unsynced") {
    UnsyncedEnv env;
    const ambrel::testing::ScopedEnv scoped(&env);
    return Zip(args[1], args[2], args[3]);
  }
  if (args.size() == 4 && args[0] == "plain") {
    ambrel::ZipHelper zip;
    zip.AddDir(args[1].c_str(), args[2].c_str());
    return ambrel::testing::WritePlainArchive(zip.files(), args[3]) ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "floor") return RunFloor(args[1], args[2]);
  if (args.size() == 4 && args[0] == "remove") {
    ambrel::ZipHelper zip;
    zip.AddDir(args[1].c_str(), args[2].c_str());
    ambrel::ZipHelper::ArchivedFiles archived;
    if (!zip.ToZip(args[3].c_str(), nullptr, &archived)) return 1;
    const auto start = std::chrono::steady_clock::now();
    ambrel::RemoveDir(CharsToWide(args[1].c_str()), archived);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("remove_seconds %.6f\n", took.count());
    return fs::exists(args[1]) ? 1 : 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Main(std::vector<std::string>(argv + 1, argv + argc));
  if (status == 2) {
    std::fprintf(stderr,
                 "usage: %s zip|unsynced|plain|remove FOLDER BASE ARCHIVE | floor FOLDER OUT\n",
                 argc > 0 ? argv[0] : "ambrel_archive_tool");
  }
  PrintPeak();
  return status;
}
