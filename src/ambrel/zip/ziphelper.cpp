// The archive's file set and its writer. Every member is deflated by
// minizip and stamped with its file's last-write time in local DOS form.

#include "ambrel/zip/ziphelper.h"

#include <minizip/zip.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "ambrel/log.h"
#include "platform/env.h"

namespace ambrel {
namespace {

using log::kZipHelperSource;

constexpr int kBufferSize = 8192;
// From this size on a member needs the 64-bit size fields of zip64.
constexpr std::uint64_t kZip64Size = 0xFFFFFFFF;
// The archive is written under this name beside its target.
constexpr char kTemporarySuffix[] = ".tmp";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file's own name: after the last backslash, else after the last
// slash, else the whole path.
std::string OwnName(const std::string& path) {
  std::size_t last = path.rfind('\\');
  if (last == std::string::npos) last = path.rfind('/');
  return last == std::string::npos ? path : path.substr(last + 1);
}

// The archive while it is written: a temporary file beside the target,
// created through the platform layer, that replaces the target only when
// the archive is complete and is removed otherwise. Its file functions are
// those of minizip's stdio edition, on a platform::WritableFile.
class ArchiveFile {
 public:
  ArchiveFile(platform::Env& env, std::string target)
      : env_(env), target_(std::move(target)), path_(target_ + kTemporarySuffix) {}
  ~ArchiveFile() {
    file_.reset();
    if (created_ && !committed_) env_.RemoveFile(path_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::string& path() const { return path_; }

  zlib_filefunc64_def Functions() {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &Open;
    functions.zread_file = &Read;
    functions.zwrite_file = &Write;
    functions.ztell64_file = &Tell;
    functions.zseek64_file = &Seek;
    functions.zclose_file = &Close;
    functions.zerror_file = &TestError;
    functions.opaque = this;
    return functions;
  }

  // Puts the finished archive in the target's place.
  bool Commit() {
    committed_ = env_.RenameReplacing(path_, target_);
    return committed_;
  }

 private:
  static platform::WritableFile* File(voidpf stream) {
    return static_cast<platform::WritableFile*>(stream);
  }
  static voidpf Open(voidpf opaque, const void* name, int mode) {
    auto* self = static_cast<ArchiveFile*>(opaque);
    if (name == nullptr || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0) return nullptr;
    self->file_ = self->env_.CreateForWrite(static_cast<const char*>(name));
    self->created_ = self->file_ != nullptr;
    return self->file_.get();
  }
  static uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(File(stream)->Read(buffer, size));
  }
  static uLong Write(voidpf, voidpf stream, const void* buffer, uLong size) {
    return static_cast<uLong>(File(stream)->Write(buffer, size));
  }
  static ZPOS64_T Tell(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(File(stream)->Tell());
  }
  static long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    using Origin = platform::WritableFile::Origin;
    Origin from = Origin::kBegin;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        from = Origin::kBegin;
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        from = Origin::kCurrent;
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        from = Origin::kEnd;
        break;
      default:
        return -1;
    }
    return File(stream)->Seek(static_cast<std::int64_t>(offset), from) ? 0 : -1;
  }
  static int Close(voidpf, voidpf stream) { return File(stream)->Close() ? 0 : EOF; }
  static int TestError(voidpf, voidpf stream) { return File(stream)->HasError() ? 1 : 0; }

  platform::Env& env_;
  std::string target_;
  std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
  bool created_ = false;
  bool committed_ = false;
};

// Opens a deflated member. A source of 4 GiB or more needs zip64 to be
// stored correctly; every other member is opened without it, as readers
// expect of a small member.
int OpenMember(zipFile archive, const std::string& name, const zip_fileinfo& info,
               std::uint64_t size) {
  if (size >= kZip64Size) {
    return zipOpenNewFileInZip3_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 1);
  }
  return zipOpenNewFileInZip3(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0);
}

}  // namespace

ZipHelper& ZipHelper::AddDir(const char* directory, const char* base) {
  if (directory == nullptr) return *this;
  std::string dir = directory;
  // Range-tested: an empty path raises std::out_of_range here.
  if (!IsSeparator(dir.at(dir.size() - 1))) dir += '\\';

  platform::FindData entry;
  std::unique_ptr<platform::Finder> finder = platform::CurrentEnv().FindFirst(dir + "*.*", &entry);
  if (finder == nullptr) return *this;
  const std::string root = base != nullptr ? std::string(base) : dir;
  do {
    if (entry.name == "." || entry.name == "..") continue;
    // A link to a directory may lead anywhere, or back up the tree.
    if (entry.IsDirectoryLink()) continue;
    const std::string path = dir + entry.name;
    if (entry.IsDirectory()) {
      AddDir(path.c_str(), root.c_str());
    } else {
      // A base longer than the path leaves no name: the writer then uses
      // the file's own.
      const std::string member = root.size() < path.size() ? path.substr(root.size()) : "";
      AddFile(path.c_str(), member.c_str());
    }
  } while (finder->Next(&entry));
  if (!finder->Close()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::AddDir", "AddDir FindClose(hFind) == FALSE.");
  }
  return *this;
}

ZipHelper& ZipHelper::AddFile(const char* source, const char* member) {
  if (source == nullptr || member == nullptr) return *this;
  files_.insert_or_assign(source, member);
  return *this;
}

bool ZipHelper::ToZip(const char* archive, bool* whole) {
  if (whole != nullptr) *whole = false;
  if (files_.empty()) return false;
  const std::string target = archive != nullptr ? archive : "";
  ArchiveFile file(platform::CurrentEnv(), target);
  zlib_filefunc64_def functions = file.Functions();
  zipFile zip = target.empty()
                    ? nullptr
                    : zipOpen2_64(file.path().c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred opening ", target,
                     "(ZipHelper::ToZip)");
    return false;
  }
  std::array<char, kBufferSize> buffer{};
  const Outcome outcome = WriteFiles(zip, buffer.data());
  if (zipClose(zip, nullptr) != ZIP_OK) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred in closing ", target,
                     "(ZipHelper::ToZip)");
    return false;
  }
  // A member that lost bytes on the way out leaves the earlier archive.
  if (!outcome.written) return false;
  if (!file.Commit()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred in closing ", target,
                     "(ZipHelper::ToZip)");
    return false;
  }
  if (whole != nullptr) *whole = outcome.whole;
  return true;
}

ZipHelper::Outcome ZipHelper::WriteFiles(void* archive, char* buffer) const {
  platform::Env& env = platform::CurrentEnv();
  Outcome outcome;
  for (const auto& [source, member] : files_) {
    std::string canonical;
    std::unique_ptr<platform::ReadableFile> stream;
    if (source.size() <= env.MaxPath() && env.CanonicalizePath(source, &canonical)) {
      stream = env.OpenForRead(canonical);
    }
    if (stream == nullptr) {
      outcome.whole = false;
      continue;
    }
    std::uint32_t dos_date_time = 0;
    FileTime(source.c_str(), &dos_date_time);
    zip_fileinfo info{};
    info.dosDate = dos_date_time;
    const int opened =
        OpenMember(archive, member.empty() ? OwnName(source) : member, info, stream->Size());
    int status = opened;
    int count = 0;
    int size = kBufferSize;
    Write(status, count, buffer, size, stream.get(), archive, source.c_str(), outcome);
    stream.reset();  // the source is closed before its member
    const int closed = zipCloseFileInZip(archive);
    if (opened != ZIP_OK) {
      outcome.whole = false;
      // ZIP_ERRNO: the member's header could not be written.
      if (opened == ZIP_ERRNO) outcome.written = false;
    } else if (closed != ZIP_OK) {
      outcome.whole = false;
      outcome.written = false;
    }
  }
  return outcome;
}

void ZipHelper::Write(int& status, int& count, char* buffer, int& size,
                      platform::ReadableFile* stream, void* archive, const char* source,
                      Outcome& outcome) const {
  if (stream == nullptr || status != 0) return;
  do {
    status = 0;
    count = static_cast<int>(stream->Read(buffer, static_cast<std::size_t>(size)));
    if (count < size && !stream->AtEnd()) {
      AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::Write", "error occurred in reading ", source,
                       "(ZipHelper::Write)");
      status = ZIP_ERRNO;
      outcome.whole = false;
    }
    if (count > 0) {
      status = zipWriteInFileInZip(archive, buffer, static_cast<unsigned>(count));
      if (status < 0) {
        AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::Write", "error occurred in writing ", source,
                         " in the zipfile(ZipHelper::Write)");
        outcome.whole = false;
        outcome.written = false;
      }
    }
  } while (status == 0 && count > 0);
}

std::uint32_t FileTime(const char* path, std::uint32_t* dos_date_time) {
  if (path == nullptr || dos_date_time == nullptr) return 0;
  platform::Env& env = platform::CurrentEnv();
  platform::FindData entry;
  std::unique_ptr<platform::Finder> finder = env.FindFirst(path, &entry);
  if (finder == nullptr) return 0;
  // The conversions' results do not matter: a time they cannot take gives
  // the zero value, which the zip library stores as its fallback date.
  platform::FileTime local = entry.last_write;
  env.ToLocalFileTime(entry.last_write, &local);
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  env.ToDosDateTime(local, &date, &time);
  *dos_date_time = (std::uint32_t{date} << 16) | time;
  if (!finder->Close()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "FileTime", "filetime FindClose(hFind) == FALSE.");
  }
  return 1;
}

}  // namespace ambrel
