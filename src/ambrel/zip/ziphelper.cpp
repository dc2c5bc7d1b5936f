// The archive's file set and its writer. Every member is deflated and
// stamped with its file's last-write time in local DOS form. One raw
// deflate stream serves every member of an archive, reset between them,
// and minizip takes each member's deflated bytes as they are (its raw
// mode): the same archive, byte for byte, as minizip's own compression with
// a stream of its own per member, without making and freeing the stream's
// state (about 256 KiB) for every member.

#include "zip/ziphelper.h"

#include <minizip/zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"
#include "platform/env.h"

namespace ambrel {
namespace {

using log::kZipHelperSource;

constexpr int kBufferSize = 8192;
// From this size on a member needs the 64-bit size fields of zip64.
constexpr std::uint64_t kZip64Size = 0xFFFFFFFF;
// The archive is written beside its target under the target's name, a
// random part of its own and this ending.
constexpr char kTemporarySuffix[] = ".tmp";
// Names tried before the creation of the temporary counts as failed.
constexpr int kTemporaryAttempts = 16;
// From this number of members on the end record's 16-bit counts cannot
// hold the count.
constexpr std::uint64_t kZip64Members = 0xFFFF;

// Zip record signatures and sizes.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
// A central header: its fixed part, where in it the lengths of the name,
// the extra field and the comment begin, and its internal attributes.
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kCentralLengthsAt = 28;
constexpr std::size_t kInternalAttributesAt = 36;
// Archive writes smaller than kGatheredWrite are gathered, up to
// kPendingSize bytes, before they go to the file.
constexpr std::size_t kGatheredWrite = 1024;
constexpr std::size_t kPendingSize = 65536;
// Deflated bytes handed to the member at a time.
constexpr std::size_t kDeflatedBlock = 16384;

// Little-endian fields of zip records.
void PutLittleEndian(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
std::uint32_t GetLittleEndian32(std::string_view in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  }
  return value;
}

// The zip64 end record and its locator, then the end record `end` again:
// what takes the place of `end`, which lies at `end_offset`, in an archive
// of `members` members.
std::string Zip64EndRecords(std::string_view end, std::uint64_t members, std::uint64_t end_offset) {
  std::string records;
  PutLittleEndian(&records, kZip64EndSignature, 4);
  PutLittleEndian(&records, 44, 8);                          // size of the rest of the record
  PutLittleEndian(&records, 45, 2);                          // version made by: 4.5, zip64
  PutLittleEndian(&records, 45, 2);                          // version needed to extract
  PutLittleEndian(&records, 0, 4);                           // this disk
  PutLittleEndian(&records, 0, 4);                           // disk of the central directory
  PutLittleEndian(&records, members, 8);                     // members on this disk
  PutLittleEndian(&records, members, 8);                     // members in all
  PutLittleEndian(&records, GetLittleEndian32(end, 12), 8);  // central directory size
  PutLittleEndian(&records, GetLittleEndian32(end, 16), 8);  // and offset
  PutLittleEndian(&records, kZip64LocatorSignature, 4);
  PutLittleEndian(&records, 0, 4);  // disk of the zip64 end record
  PutLittleEndian(&records, end_offset, 8);
  PutLittleEndian(&records, 1, 4);  // number of disks
  records += end;
  return records;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file's own name: after the last backslash, else after the last
// slash, else the whole path.
std::string OwnName(const std::string& path) {
  std::size_t last = path.rfind('\\');
  if (last == std::string::npos) last = path.rfind('/');
  return last == std::string::npos ? path : path.substr(last + 1);
}

// The folder part of a path with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// A name for the temporary of `target` that no other process chose: it is
// created only if free, and its random part cannot be guessed beforehand.
std::string TemporaryName(const std::string& target, std::random_device& random) {
  char part[24];
  std::snprintf(part, sizeof part, ".%08x%08x", random(), random());
  return target + part + kTemporarySuffix;
}

// Whether `name`, an entry of the target's folder, is a temporary of the
// target `own_name` that an interrupted run left.
bool IsLeftoverTemporary(const std::string& name, const std::string& own_name) {
  return name.size() > own_name.size() + 1 && name.starts_with(own_name + ".") &&
         name.ends_with(kTemporarySuffix);
}

}  // namespace

// The archive while it is written: a temporary file beside the target,
// created through the platform layer under a fresh name, that replaces the
// target only when the archive is complete and is removed otherwise. Its
// file functions do what those of minizip's stdio edition do, on a
// platform::WritableFile, with one addition: minizip 1.1 writes zip64 end records only for a
// central directory beyond 4 GiB, not for 65,535 members and more, and readers that trust the end
// record's 16-bit counts (unzip) then reject the archive. For such an archive the end is written
// again with the zip64 records before the file is closed.
//
// Small writes (headers, a small member's data, the sizes that minizip
// puts into a local header when it closes the member) are gathered in a
// buffer, so that a small member costs no seek of the file: the buffer goes
// out when the member has been closed (Flush), or before a large write,
// which goes out as it is. A write that fails therefore fails for the
// member that it belongs to, and a large one at once.
class ArchiveFile {
 public:
  ArchiveFile(platform::Env& env, std::string target) : env_(env), target_(std::move(target)) {}
  ~ArchiveFile() {
    file_.reset();
    if (created_ && !committed_) env_.RemoveFile(path_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Removes the temporaries of the target that interrupted runs left.
  void RemoveLeftovers() {
    const std::string folder = FolderOf(target_);
    const std::string own_name = target_.substr(folder.size());
    platform::FindData entry;
    std::unique_ptr<platform::Finder> finder = env_.FindKinds(folder + "*.*", &entry);
    if (finder == nullptr) return;
    do {
      if (!entry.IsDirectory() && IsLeftoverTemporary(entry.name, own_name)) {
        env_.RemoveFile(folder + entry.name);
      }
    } while (finder->Next(&entry));
  }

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

  // The number of members that the central directory holds, and which of
  // them deflate found to be text, in their order; told before the archive
  // is closed, which writes the central directory. The central header of a
  // text member is given the internal attribute 1 on its way out, where
  // minizip's own compression would have set it.
  void set_members(std::vector<bool> text) {
    members_ = text.size();
    text_ = std::move(text);
    marking_ = true;
  }

  // Hands what was gathered to the file; false when that failed, and what
  // it held is then lost, as a failed write's bytes are.
  bool Flush() {
    if (pending_.empty()) return true;
    const std::size_t written =
        Reach(pending_start_) ? file_->Write(pending_.data(), pending_.size()) : 0;
    file_position_ += static_cast<std::int64_t>(written);
    const bool flushed = written == pending_.size();
    pending_start_ += static_cast<std::int64_t>(pending_.size());
    pending_.clear();
    return flushed;
  }

  // Puts the finished archive in the target's place.
  bool Commit() {
    committed_ = env_.RenameReplacing(path_, target_);
    return committed_;
  }

 private:
  // Creates the temporary; `name` is the target's.
  static voidpf Open(voidpf opaque, const void* name, int mode) {
    auto* self = static_cast<ArchiveFile*>(opaque);
    if (name == nullptr || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0) return nullptr;
    std::random_device random;
    for (int attempt = 0; attempt < kTemporaryAttempts && self->file_ == nullptr; ++attempt) {
      self->path_ = TemporaryName(self->target_, random);
      self->file_ = self->env_.CreateNewForWrite(self->path_);
    }
    self->created_ = self->file_ != nullptr;
    return self->file_.get();
  }
  static ArchiveFile* Self(voidpf opaque) { return static_cast<ArchiveFile*>(opaque); }
  static uLong Read(voidpf opaque, voidpf, void* buffer, uLong size) {
    ArchiveFile* self = Self(opaque);
    if (!self->Flush() || !self->Reach(self->position_)) return 0;
    const std::size_t got = self->file_->Read(buffer, size);
    self->file_position_ += static_cast<std::int64_t>(got);
    self->position_ = self->file_position_;
    self->pending_start_ = self->position_;
    return static_cast<uLong>(got);
  }
  static uLong Write(voidpf opaque, voidpf, const void* buffer, uLong size) {
    ArchiveFile* self = Self(opaque);
    const char* data = static_cast<const char*>(buffer);
    if (self->marking_) data = self->MarkText(data, size);
    const std::size_t written = self->Put(data, size);
    self->KeepTail(data, written);
    return static_cast<uLong>(written);
  }
  static ZPOS64_T Tell(voidpf opaque, voidpf) {
    return static_cast<ZPOS64_T>(Self(opaque)->position_);
  }
  static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    ArchiveFile* self = Self(opaque);
    std::int64_t from = 0;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        from = self->position_;
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        from = self->size_;
        break;
      default:
        return -1;
    }
    const std::int64_t to = from + static_cast<std::int64_t>(offset);
    if (to < 0) return -1;
    self->position_ = to;
    return 0;
  }
  static int Close(voidpf opaque, voidpf) {
    ArchiveFile* self = Self(opaque);
    const bool ended = self->members_ < kZip64Members || self->CompleteZip64End();
    const bool flushed = self->Flush();
    const bool closed = self->file_->Close();
    return ended && flushed && closed ? 0 : EOF;
  }
  static int TestError(voidpf opaque, voidpf) { return Self(opaque)->file_->HasError() ? 1 : 0; }

  // Moves the file to `offset` unless it is there.
  bool Reach(std::int64_t offset) {
    if (file_position_ == offset) return true;
    if (!file_->Seek(offset, platform::WritableFile::Origin::kBegin)) return false;
    file_position_ = offset;
    return true;
  }

  // Writes n bytes at the position: into the buffer when they follow or
  // overwrite what it holds and fit, else straight to the file after what
  // the buffer holds. How many were taken.
  std::size_t Put(const char* data, std::size_t n) {
    const std::int64_t pending_end = pending_start_ + static_cast<std::int64_t>(pending_.size());
    if (position_ < pending_start_ || position_ > pending_end) {
      if (!Flush()) return 0;
      pending_start_ = position_;
    }
    const auto offset = static_cast<std::size_t>(position_ - pending_start_);
    std::size_t written = 0;
    if (n < kGatheredWrite && offset + n <= kPendingSize) {
      if (offset + n > pending_.size()) pending_.resize(offset + n);
      std::copy(data, data + n, pending_.begin() + static_cast<std::ptrdiff_t>(offset));
      written = n;
    } else {
      if (!Flush() || !Reach(position_)) return 0;
      written = file_->Write(data, n);
      file_position_ += static_cast<std::int64_t>(written);
      pending_start_ = file_position_;
    }
    position_ += static_cast<std::int64_t>(written);
    size_ = std::max(size_, position_);
    return written;
  }

  // Keeps the last bytes written: at the close, the end record and what
  // precedes it.
  void KeepTail(const char* data, std::size_t n) {
    constexpr std::size_t kKept = kZip64LocatorSize + kEndSize;
    if (n >= kKept) {
      tail_.assign(data + n - kKept, kKept);
      return;
    }
    tail_.append(data, n);
    if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
  }

  // `data`, the next n bytes of the central directory, with the text
  // members' internal attributes set: `data` itself, or a copy in
  // `marked_` when a mark falls into it. Headers are followed by their
  // fixed part's lengths; past the last member's the data is the end.
  const char* MarkText(const char* data, std::size_t n) {
    const char* out = data;
    std::size_t i = 0;
    while (i < n && header_ < text_.size()) {
      if (at_ >= kCentralHeaderSize) {
        // The name, the extra field and the comment.
        const std::size_t skip = std::min(n - i, header_size_ - at_);
        i += skip;
        at_ += skip;
      } else {
        if (at_ >= kCentralLengthsAt && at_ < kCentralLengthsAt + lengths_.size()) {
          lengths_[at_ - kCentralLengthsAt] = static_cast<unsigned char>(data[i]);
          if (at_ == kCentralLengthsAt + lengths_.size() - 1) {
            header_size_ = kCentralHeaderSize;
            for (std::size_t k = 0; k < lengths_.size(); k += 2) {
              header_size_ += lengths_[k] | (std::size_t{lengths_[k + 1]} << 8);
            }
          }
        }
        if (at_ == kInternalAttributesAt && text_[header_]) {
          if (out == data) {
            marked_.assign(data, n);
            out = marked_.data();
          }
          marked_[i] = 1;
        }
        ++i;
        ++at_;
      }
      if (at_ == header_size_) {
        ++header_;
        at_ = 0;
        header_size_ = kCentralHeaderSize;
      }
    }
    return out;
  }

  // Writes the zip64 end record and its locator in front of the end record
  // that minizip wrote last, unless minizip wrote them itself.
  bool CompleteZip64End() {
    if (tail_.size() < kZip64LocatorSize + kEndSize) return false;
    const std::string_view end = std::string_view(tail_).substr(kZip64LocatorSize);
    if (GetLittleEndian32(end, 0) != kEndSignature) return false;
    if (GetLittleEndian32(tail_, 0) == kZip64LocatorSignature) return true;
    const std::int64_t end_offset = position_ - static_cast<std::int64_t>(kEndSize);
    if (end_offset < 0) return false;
    const std::string records =
        Zip64EndRecords(end, members_, static_cast<std::uint64_t>(end_offset));
    position_ = end_offset;
    return Put(records.data(), records.size()) == records.size();
  }

  platform::Env& env_;
  std::string target_;
  std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
  // The gathered writes, which belong at pending_start_; where minizip
  // writes next; where the file is; how long the archive is so far.
  std::vector<char> pending_;
  std::int64_t pending_start_ = 0;
  std::int64_t position_ = 0;
  std::int64_t file_position_ = 0;
  std::int64_t size_ = 0;
  std::string tail_;
  std::uint64_t members_ = 0;
  // The marking of the central directory: which members are text, the
  // header being passed, the offset in it, its size once known, and its
  // lengths of name, extra field and comment.
  std::vector<bool> text_;
  bool marking_ = false;
  std::size_t header_ = 0;
  std::size_t at_ = 0;
  std::size_t header_size_ = kCentralHeaderSize;
  std::array<unsigned char, 6> lengths_{};
  std::string marked_;
  bool created_ = false;
  bool committed_ = false;
};

namespace {

// Opens a deflated member that takes its bytes deflated already (raw). A
// source of 4 GiB or more needs zip64 to be stored correctly; every other
// member is opened without it, as readers expect of a small member.
int OpenMember(zipFile archive, const std::string& name, const zip_fileinfo& info,
               std::uint64_t size) {
  constexpr int kRaw = 1;
  if (size >= kZip64Size) {
    return zipOpenNewFileInZip3_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, kRaw, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 1);
  }
  return zipOpenNewFileInZip3(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, kRaw, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0);
}

}  // namespace

// The raw deflate stream of one archive, with the settings of every member
// (default level, a raw window of MAX_WBITS, DEF_MEM_LEVEL, the default
// strategy). deflateReset gives each member the state of a new stream, and
// zlib's output does not depend on how its input is cut into calls, so a
// member's bytes are those of a stream of its own.
class Deflater {
 public:
  Deflater() : deflated_(kDeflatedBlock) {
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Starts the stream of the next member; false when there is none.
  bool Begin() { return ready_ && deflateReset(&stream_) == Z_OK; }
  // Deflates n bytes into the open member: ZIP_OK, or what the member's
  // write gave when it failed.
  int Write(zipFile archive, const char* data, std::size_t n) {
    return Run(archive, data, n, Z_NO_FLUSH);
  }
  // Ends the member's stream.
  int Finish(zipFile archive) { return Run(archive, nullptr, 0, Z_FINISH); }
  // Whether deflate took the member for text: its first block has no
  // control character of binary data and some printable ones.
  bool Text() const { return stream_.data_type == Z_TEXT; }

 private:
  int Run(zipFile archive, const char* data, std::size_t n, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(n);
    for (;;) {
      stream_.next_out = deflated_.data();
      stream_.avail_out = static_cast<uInt>(deflated_.size());
      const int result = deflate(&stream_, flush);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        return ZIP_INTERNALERROR;
      }
      const auto produced = static_cast<unsigned>(deflated_.size() - stream_.avail_out);
      if (produced > 0) {
        const int written = zipWriteInFileInZip(archive, deflated_.data(), produced);
        if (written < 0) return written;
      }
      if (result == Z_STREAM_END) return ZIP_OK;
      if (stream_.avail_out == 0) continue;  // more output to come
      // With room left, deflate has taken all of the input; a stream that
      // should have ended did not.
      return flush == Z_FINISH ? ZIP_INTERNALERROR : ZIP_OK;
    }
  }

  z_stream stream_{};
  bool ready_ = false;
  std::vector<Bytef> deflated_;
};

namespace {

// Ends the open member (`opened` true) or the member whose open failed:
// the rest of its deflate stream, then its sizes and CRC-32.
int CloseMember(zipFile archive, bool opened, Deflater& deflater, std::uint64_t bytes,
                std::uint32_t crc) {
  const int finished = opened ? deflater.Finish(archive) : ZIP_OK;
  const int closed = zipCloseFileInZipRaw64(archive, bytes, crc);
  return finished != ZIP_OK ? finished : closed;
}

}  // namespace

namespace {

// Files that stay out of the archive are logged one by one up to this
// number, and then only counted.
constexpr std::uint64_t kStayedOutLogged = 20;

// Why a file stayed out of the archive.
constexpr char kUnreadable[] = "it cannot be opened for reading";
constexpr char kNotRegular[] = "it is not a regular file";
constexpr char kNameNotHeld[] = "its name cannot be held in the archive";
constexpr char kNotListed[] = "a folder that cannot be listed, or a mount point";
constexpr char kReadShort[] = "it could not be read whole";
constexpr char kFolderChanged[] = "its folder changed after it was listed";

// The name that the archive gives the file `source`: its member name, or
// its own name when that is empty, in the bytes that the archive stores.
// Where the narrow form has lost characters, entry.exact_name spells the
// member name in full.
std::string ArchiveName(const std::string& source, const ZipHelper::Member& entry) {
  return entry.name.empty() ? OwnName(source) : entry.name;
}

// The listed file's own name as its directory spells it.
std::wstring SystemName(const std::string& source, const ZipHelper::Member& entry) {
  if (entry.exact_name.empty()) return CharsToWide(OwnName(source).c_str());
  const std::size_t last = entry.exact_name.find_last_of(L"\\/");
  return last == std::wstring::npos ? entry.exact_name : entry.exact_name.substr(last + 1);
}

}  // namespace

ZipHelper& ZipHelper::AddDir(const char* directory, const char* base) {
  if (directory == nullptr) return *this;
  std::string dir = directory;
  // Range-tested: an empty path raises std::out_of_range here.
  if (!IsSeparator(dir.at(dir.size() - 1))) dir += '\\';

  std::string opened = directory;
  while (opened.size() > 1 && IsSeparator(opened.back())) opened.pop_back();
  std::shared_ptr<platform::Directory> listing =
      platform::CurrentEnv().OpenDirectory(CharsToWide(opened.c_str()));
  if (listing == nullptr) return *this;
  const std::string root = base != nullptr ? std::string(base) : dir;
  Folder top;
  top.id = listing->Id();
  top.root = listing;
  folders_.push_back(std::move(top));
  Place place;
  place.folder = static_cast<std::int32_t>(folders_.size() - 1);
  place.dir = dir;
  place.wide_dir = CharsToWide(dir.c_str());
  place.root = root.size();
  place.wide_root = CharsToWide(root.c_str()).size();
  AddListing(*listing, place);
  return *this;
}

void ZipHelper::AddListing(platform::Directory& listing, const Place& place) {
  platform::Env& env = platform::CurrentEnv();
  platform::FindDataW entry;
  while (listing.Next(&entry)) {
    if (entry.name == L"." || entry.name == L"..") continue;
    // A link to a directory may lead anywhere, or back up the tree.
    if (entry.IsDirectoryLink()) continue;
    const std::string name = env.NarrowName(entry.name);
    const std::string path = place.dir + name;
    const bool lossy = place.lossy || CharsToWide(name.c_str()) != entry.name;
    // A separator in a name (a backslash on POSIX) would name another file.
    if (name.find_first_of("\\/") != std::string::npos) {
      complete_ = false;
      StayedOut("ZipHelper::AddDir", path, kNameNotHeld);
      continue;
    }
    if (entry.IsDirectory()) {
      std::unique_ptr<platform::Directory> child = listing.OpenChild(entry.name);
      if (child == nullptr) {
        complete_ = false;
        StayedOut("ZipHelper::AddDir", path, kNotListed);
        continue;
      }
      Folder below;
      below.parent = place.folder;
      below.name = entry.name;
      below.id = child->Id();
      folders_.push_back(std::move(below));
      Place inside = place;
      inside.folder = static_cast<std::int32_t>(folders_.size() - 1);
      inside.dir = path + '\\';
      inside.wide_dir = place.wide_dir + entry.name + L'\\';
      inside.lossy = lossy;
      AddListing(*child, inside);
      continue;
    }
    // A base longer than the path leaves no name: the writer then uses the
    // file's own.
    Member member;
    member.name = place.root < path.size() ? path.substr(place.root) : "";
    member.folder = place.folder;
    member.regular = entry.IsRegularFile();
    if (lossy) {
      const std::wstring wide_path = place.wide_dir + entry.name;
      member.exact_name =
          place.wide_root < wide_path.size() ? wide_path.substr(place.wide_root) : entry.name;
    }
    files_.insert_or_assign(path, std::move(member));
  }
  if (!listing.Complete()) complete_ = false;
  if (!listing.CloseListing()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::AddDir", "AddDir FindClose(hFind) == FALSE.");
  }
}

void ZipHelper::StayedOut(const char* function, const std::string& path, const char* reason) const {
  if (stayed_out_++ < kStayedOutLogged) {
    AMBREL_LOG_ERROR(kZipHelperSource, function, "stayed out of the archive (", reason,
                     "): ", path);
  }
}

ZipHelper& ZipHelper::AddFile(const char* source, const char* member) {
  if (source == nullptr || member == nullptr) return *this;
  Member entry;
  entry.name = member;
  files_.insert_or_assign(source, std::move(entry));
  return *this;
}

bool ZipHelper::ToZip(const char* archive, bool* whole, ArchivedFiles* archived) {
  if (whole != nullptr) *whole = false;
  if (archived != nullptr) archived->clear();
  if (files_.empty()) return false;
  const std::string target = archive != nullptr ? archive : "";
  ArchiveFile file(platform::CurrentEnv(), target);
  if (!target.empty()) file.RemoveLeftovers();
  zlib_filefunc64_def functions = file.Functions();
  zipFile zip = target.empty()
                    ? nullptr
                    : zipOpen2_64(target.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred opening ", target,
                     "(ZipHelper::ToZip)");
    return false;
  }
  std::array<char, kBufferSize> buffer{};
  const std::uint64_t stayed_out_before = stayed_out_;
  Outcome outcome = WriteFiles(zip, file, buffer.data());
  if (stayed_out_ > kStayedOutLogged && stayed_out_ - stayed_out_before > 0) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", stayed_out_ - kStayedOutLogged,
                     " more files stayed out of the archive");
  }
  file.set_members(std::move(outcome.text));
  if (zipClose(zip, nullptr) != ZIP_OK) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred in closing ", target,
                     "(ZipHelper::ToZip)");
    return false;
  }
  // A member that lost bytes on the way out leaves the earlier archive, and
  // so does an archive that nothing went into.
  if (!outcome.written || outcome.members == 0) return false;
  if (!file.Commit()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred in closing ", target,
                     "(ZipHelper::ToZip)");
    return false;
  }
  if (whole != nullptr) *whole = outcome.whole && complete_;
  if (archived != nullptr) *archived = std::move(outcome.archived);
  return true;
}

// The folders of the walk that the writer is in: the chain from a listed
// directory down to the folder of the file being read, each opened once,
// relative to the one above it, while the set's order stays inside it. A
// folder's files and subfolders are next to each other in that order, so
// no folder is opened twice by one writer.
class ZipHelper::FolderCursor {
 public:
  explicit FolderCursor(const std::vector<Folder>& folders) : folders_(folders) {}

  // The open folder `folder`; null when it, or a folder above it, cannot be
  // opened or is no longer the directory that was listed.
  platform::Directory* Open(std::int32_t folder) {
    std::vector<std::int32_t> chain;
    for (std::int32_t f = folder; f != kByPath; f = folders_[static_cast<std::size_t>(f)].parent) {
      chain.push_back(f);
    }
    std::size_t kept = 0;
    while (kept < open_.size() && kept < chain.size() &&
           open_[kept].folder == chain[chain.size() - 1 - kept]) {
      ++kept;
    }
    open_.resize(kept);
    while (open_.size() < chain.size()) {
      const std::int32_t next = chain[chain.size() - 1 - open_.size()];
      const Folder& record = folders_[static_cast<std::size_t>(next)];
      Level level;
      level.folder = next;
      if (open_.empty()) {
        level.directory = record.root.get();
      } else {
        level.owned = open_.back().directory->OpenChild(record.name);
        if (level.owned == nullptr || level.owned->Id() != record.id) return nullptr;
        level.directory = level.owned.get();
      }
      open_.push_back(std::move(level));
    }
    return open_.back().directory;
  }

 private:
  struct Level {
    std::int32_t folder = kByPath;
    std::unique_ptr<platform::Directory> owned;
    platform::Directory* directory = nullptr;
  };
  const std::vector<Folder>& folders_;
  std::vector<Level> open_;
};

ZipHelper::Outcome ZipHelper::WriteFiles(void* archive, ArchiveFile& file, char* buffer) const {
  platform::Env& env = platform::CurrentEnv();
  Deflater deflater;
  FolderCursor cursor(folders_);
  Outcome outcome;
  for (const auto& [source, entry] : files_) {
    std::unique_ptr<platform::ReadableFile> stream;
    const char* reason = kUnreadable;
    std::uint32_t dos_date_time = 0;
    if (source.size() > env.MaxPath()) {
      // Too long for the system's file services.
    } else if (entry.folder == kByPath) {
      std::string canonical;
      if (env.CanonicalizePath(source, &canonical)) stream = env.OpenForRead(canonical);
      if (stream != nullptr) FileTime(source.c_str(), &dos_date_time);
    } else if (!entry.regular) {
      reason = kNotRegular;
    } else if (platform::Directory* folder = cursor.Open(entry.folder); folder == nullptr) {
      reason = kFolderChanged;
    } else {
      stream = folder->OpenChildForRead(SystemName(source, entry));
      // The time of the bytes that are read, from the open file itself.
      if (stream != nullptr) dos_date_time = DosDateTime(stream->Stamp().last_write);
    }
    if (stream == nullptr) {
      outcome.whole = false;
      StayedOut("ZipHelper::ToZip", source, reason);
      continue;
    }
    zip_fileinfo info{};
    info.dosDate = dos_date_time;
    // Without a deflate stream the member cannot be written: it is not
    // opened, as when minizip cannot make one.
    const int opened = deflater.Begin()
                           ? OpenMember(archive, ArchiveName(source, entry), info, stream->Size())
                           : Z_MEM_ERROR;
    int status = opened;
    int count = 0;
    int size = kBufferSize;
    Copy copy;
    Write(status, count, buffer, size, stream.get(), archive, source.c_str(), deflater, copy);
    const bool complete = !copy.read_failed && copy.bytes == stream->Size();
    const platform::FileStamp stamp = stream->Stamp();
    stream.reset();  // the source is closed before its member
    int closed = CloseMember(archive, opened == ZIP_OK, deflater, copy.bytes, copy.crc);
    // The member's bytes go out now, so that a failed write is its own.
    if (!file.Flush() && closed == ZIP_OK) closed = ZIP_ERRNO;
    if (copy.write_failed) outcome.written = false;
    if (opened != ZIP_OK) {
      outcome.whole = false;
      // ZIP_ERRNO: the member's header could not be written.
      if (opened == ZIP_ERRNO) outcome.written = false;
    } else if (closed != ZIP_OK) {
      outcome.whole = false;
      outcome.written = false;
    } else {
      ++outcome.members;
      outcome.text.push_back(deflater.Text());
      if (complete && !copy.write_failed) {
        outcome.archived.Insert(stamp);
      } else {
        outcome.whole = false;
        if (!complete) StayedOut("ZipHelper::ToZip", source, kReadShort);
      }
    }
  }
  return outcome;
}

void ZipHelper::Write(int& status, int& count, char* buffer, int& size,
                      platform::ReadableFile* stream, void* archive, const char* source,
                      Deflater& deflater, Copy& copy) const {
  if (stream == nullptr || status != 0) return;
  do {
    status = 0;
    count = static_cast<int>(stream->Read(buffer, static_cast<std::size_t>(size)));
    if (count < size && !stream->AtEnd()) {
      AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::Write", "error occurred in reading ", source,
                       "(ZipHelper::Write)");
      status = ZIP_ERRNO;
      copy.read_failed = true;
    }
    if (count > 0) {
      copy.crc = static_cast<std::uint32_t>(
          crc32(copy.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(count)));
      status = deflater.Write(archive, buffer, static_cast<std::size_t>(count));
      if (status < 0) {
        AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::Write", "error occurred in writing ", source,
                         " in the zipfile(ZipHelper::Write)");
        copy.write_failed = true;
      } else {
        copy.bytes += static_cast<std::uint64_t>(count);
      }
    }
  } while (status == 0 && count > 0);
}

std::uint32_t DosDateTime(platform::FileTime last_write) {
  platform::Env& env = platform::CurrentEnv();
  // The conversions' results do not matter: a time they cannot take gives
  // the zero value, which the zip library stores as its fallback date.
  platform::FileTime local = last_write;
  env.ToLocalFileTime(last_write, &local);
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  env.ToDosDateTime(local, &date, &time);
  return (std::uint32_t{date} << 16) | time;
}

std::uint32_t FileTime(const char* path, std::uint32_t* dos_date_time) {
  if (path == nullptr || dos_date_time == nullptr) return 0;
  platform::FindData entry;
  // The lookup of one file: a name with '*' or '?' is no pattern.
  std::unique_ptr<platform::Finder> finder = platform::CurrentEnv().FindOne(path, &entry);
  if (finder == nullptr) return 0;
  *dos_date_time = DosDateTime(entry.last_write);
  if (!finder->Close()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "FileTime", "filetime FindClose(hFind) == FALSE.");
  }
  return 1;
}

}  // namespace ambrel
