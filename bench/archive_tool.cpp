// The contenders of scripts/bench that are this project's code or its
// floor, one run per process, so that each is measured as the outside
// tools are. The archive stage runs as the collection flow calls it: the
// log folder's parent opened by its path, the log folder relative to it and
// handed to AddDir, the archive written by ToZip into its open folder, and
// RemoveDir given the parent, the folder's name and its identity.
//   ambrel_archive_tool zip FOLDER BASE ARCHIVE  the archive stage
//   ambrel_archive_tool floor FOLDER OUT         what no writer can beat:
//       the same files walked with a plain loop and opened relative to
//       their directory, read in blocks of 8192 bytes, their CRC-32, and
//       deflated at the default level by one raw stream reset for each
//       file, the deflated bytes appended to OUT in blocks of 64 KiB
//   ambrel_archive_tool stamped FOLDER OUT       the floor with one statx of
//       each open file, as the archive stage takes the file's stamp
//   ambrel_archive_tool two-pass FOLDER OUT      the stamped floor that lists
//       the whole tree first, keeping every name, and then reads it, each
//       folder opened again relative to its parent
//   ambrel_archive_tool plain FOLDER BASE ARCHIVE the same set as minizip's
//                                                own compression writes it,
//                                                the bytes the archive stage
//                                                must write too
//   ambrel_archive_tool unsynced FOLDER BASE ARCHIVE  the archive stage with
//                                                no sync of the archive or
//                                                its folder: what the syncs
//                                                cost
//   ambrel_archive_tool remove FOLDER BASE ARCHIVE the archive stage, then
//       the removal with the archived set; prints the seconds that the
//       removal took
// Every mode prints, last, the process's own peak resident memory
// ("peak_kib N", VmHWM). Paths are the system's; the exit status is 0 when
// the run succeeded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collect/commit.h"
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
  enum class Kind { kPlain, kStamped, kTwoPass };
  Floor(int out, Kind kind) : out_(out), kind_(kind), buffer_(8192), deflated_(16384) {
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Floor() { deflateEnd(&stream_); }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  bool Run(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!ready_ || fd < 0) return false;
    if (kind_ == Kind::kTwoPass) {
      List(fd, -1);
      Read(fd);
      ::close(fd);
    } else {
      Walk(fd);
    }
    Flush();
    return ::write(out_, &crcs_, sizeof crcs_) == sizeof crcs_;
  }

 private:
  // The two-pass floor's tree: each folder's parent and name, and each
  // file's folder and name, in the order listed.
  struct Listed {
    int folder;
    std::string name;
  };

  // Calls on_folder(child, name) for each folder listed in `dir`, `child`
  // opened relative to `fd` and left to the callee, and on_file(name) for
  // each regular file; "." and ".." are passed over.
  template <typename OnFolder, typename OnFile>
  static void ForEachEntry(DIR* dir, int fd, OnFolder on_folder, OnFile on_file) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' &&
          (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0'))) {
        continue;
      }
      if (entry->d_type == DT_DIR) {
        const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) on_folder(child, entry->d_name);
      } else if (entry->d_type == DT_REG) {
        on_file(entry->d_name);
      }
    }
  }

  void List(int fd, int parent) {
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) return;
    const int self = static_cast<int>(folders_.size()) - 1;
    ForEachEntry(
        dir, fd,
        [&](int child, const char* name) {
          folders_.push_back({self, name});
          List(child, self);
          ::close(child);
        },
        [&](const char* name) { files_.push_back({self, name}); });
    ::closedir(dir);
    (void)parent;
  }

  // Reads the listed files, each folder opened again relative to its
  // parent, from the top.
  void Read(int top) {
    std::vector<int> open(folders_.size(), -1);
    for (const Listed& file : files_) {
      const int folder = file.folder < 0 ? top : Open(top, file.folder, open);
      if (folder < 0) continue;
      const int fd = ::openat(folder, file.name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) Deflate(fd);
    }
    for (const int fd : open) {
      if (fd >= 0) ::close(fd);
    }
  }
  int Open(int top, int folder, std::vector<int>& open) {
    if (open[static_cast<std::size_t>(folder)] >= 0) return open[static_cast<std::size_t>(folder)];
    const Listed& record = folders_[static_cast<std::size_t>(folder)];
    const int parent = record.folder < 0 ? top : Open(top, record.folder, open);
    if (parent < 0) return -1;
    return open[static_cast<std::size_t>(folder)] =
               ::openat(parent, record.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }

  void Walk(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) return;
    ForEachEntry(
        dir, fd, [&](int child, const char*) { Walk(child); },
        [&](const char* name) {
          const int file = ::openat(fd, name, O_RDONLY | O_CLOEXEC);
          if (file >= 0) Deflate(file);
        });
    ::closedir(dir);
  }

  void Deflate(int file) {
    if (kind_ != Kind::kPlain) {
      struct statx st{};
      if (::statx(file, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID,
                  &st) != 0) {
        failed_ = true;
      }
      sizes_ += st.stx_size;
    }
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
  Kind kind_;
  z_stream stream_{};
  bool ready_ = false;
  bool failed_ = false;
  std::vector<unsigned char> buffer_;
  std::vector<unsigned char> deflated_;
  std::vector<unsigned char> pending_;
  uLong crcs_ = 0;
  std::uint64_t sizes_ = 0;
  std::vector<Listed> folders_;
  std::vector<Listed> files_;
};

int RunFloor(const std::string& folder, const std::string& out_path, Floor::Kind kind) {
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  Floor floor(out, kind);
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

  class UnsyncedFile : public platform::WritableFileWrapper {
   public:
    using WritableFileWrapper::WritableFileWrapper;
    platform::Status Sync() override { return platform::Status(); }
  };
};

// The log folder held as the collection flow holds it: its parent opened
// by its path, the folder relative to it.
struct Held {
  explicit Held(const std::string& folder_path) {
    fs::path folder = fs::path(folder_path).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    parent_path = CharsToWide(folder.parent_path().string().c_str());
    name = CharsToWide(folder.filename().string().c_str());
    if (!platform::CurrentEnv().OpenDirectory(parent_path, &parent).ok()) return;
    std::unique_ptr<platform::Directory> opened;
    if (!parent->OpenChild(name, &opened).ok()) return;
    id = opened->Id();
    folder_ = std::move(opened);
  }
  std::wstring parent_path;
  std::wstring name;
  std::unique_ptr<platform::Directory> parent;
  std::shared_ptr<platform::Directory> folder_;
  platform::FileId id;
};

// The archive stage as the flow runs it; *archived holds what went in.
bool Archive(const std::string& folder, const std::string& base, const std::string& archive,
             ambrel::ZipHelper::ArchivedFiles* archived, Held* held) {
  if (held->folder_ == nullptr) return false;
  ambrel::ZipHelper zip;
  const std::wstring wide_base = CharsToWide(base.c_str());
  zip.AddDir(std::move(held->folder_), CharsToWide(folder.c_str()), wide_base);
  const fs::path target = fs::absolute(archive);
  std::unique_ptr<platform::Directory> out;
  if (!platform::CurrentEnv()
           .OpenDirectory(CharsToWide(target.parent_path().string().c_str()), &out)
           .ok()) {
    return false;
  }
  ambrel::KeptNames names;
  return ambrel::WriteArchive(
      zip, *out, target.parent_path().string(), CharsToWide(target.parent_path().string().c_str()),
      CharsToWide(target.filename().string().c_str()), std::nullopt, names, nullptr, archived);
}

int Zip(const std::string& folder, const std::string& base, const std::string& archive) {
  Held held(folder);
  return Archive(folder, base, archive, nullptr, &held) ? 0 : 1;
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
  if (args.size() == 3 && args[0] == "floor")
    return RunFloor(args[1], args[2], Floor::Kind::kPlain);
  if (args.size() == 3 && args[0] == "stamped") {
    return RunFloor(args[1], args[2], Floor::Kind::kStamped);
  }
  if (args.size() == 3 && args[0] == "two-pass") {
    return RunFloor(args[1], args[2], Floor::Kind::kTwoPass);
  }
  if (args.size() == 4 && args[0] == "remove") {
    Held held(args[1]);
    ambrel::ZipHelper::ArchivedFiles archived;
    if (!Archive(args[1], args[2], args[3], &archived, &held)) return 1;
    const auto start = std::chrono::steady_clock::now();
    ambrel::RemoveDir(*held.parent, held.name, held.id, archived, held.parent_path);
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
                 "usage: %s zip|unsynced|plain|remove FOLDER BASE ARCHIVE | floor|stamped|two-pass "
                 "FOLDER OUT\n",
                 argc > 0 ? argv[0] : "ambrel_archive_tool");
  }
  PrintPeak();
  return status;
}
