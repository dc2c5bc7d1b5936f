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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/stability_log.h"
#include "collect/events.h"
#include "common/utf8.h"
#include "common/wide_text.h"
#include "imported/suite.h"
#include "log.h"
#include "platform/env.h"
#include "zip/archive_io.h"

namespace ambrel {
namespace {

using log::kZipHelperSource;

constexpr int kBufferSize = 8192;
// From this size on a member needs the 64-bit size fields of zip64.
constexpr std::uint64_t kZip64Size = 0xFFFFFFFF;
// Deflated bytes handed to the member at a time.
constexpr std::size_t kDeflatedBlock = 16384;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file's own name: after the last backslash, else after the last
// slash, else the whole path.
std::string OwnName(const std::string& path) {
  std::size_t last = path.rfind('\\');
  if (last == std::string::npos) last = path.rfind('/');
  return last == std::string::npos ? path : path.substr(last + 1);
}

// The set's key of a listed file: its path as the system spells it, in
// UTF-8; on POSIX a byte that is no UTF-8 stays as it is.
std::string SetKey(const std::wstring& path) {
  return wide_text::ToUtf8<wchar_t>(path, wide_text::Invalid::kEscape);
}

// A listed file's key, or a part of it, as the system spells it.
std::wstring SystemSpelling(const std::string& key) {
  return wide_text::FromUtf8<wchar_t>(key, wide_text::Invalid::kEscape);
}

// The general-purpose flag of a member whose name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;

// "Made by" MS-DOS, version 0, as minizip's own opening calls write it.
constexpr uLong kMadeByDos = 0;
// "Made by" Windows NTFS, zip version 6.3 (the first with the UTF-8 flag).
// Info-ZIP's unzip turns the name of an entry made by MS-DOS from the OEM
// code page into the locale's even when the entry is flagged UTF-8.
constexpr uLong kMadeByNtfs = (10u << 8) | 63u;

// A member's name as the archive holds it, with its entry's flags and
// "made by".
struct MemberName {
  std::string bytes;
  uLong flags = 0;
  uLong made_by = kMadeByDos;
};

// An ASCII name is stored as it is, which every reader takes alike. Any
// other name goes from the system's narrow encoding through wide text into
// UTF-8, under the flag that says so: readers take an unflagged name for
// the OEM code page. Narrow bytes that are no text (not UTF-8 on POSIX)
// stay as they are, unflagged.
// A name whose narrow form lost characters (`exact`, as the system spells
// it, not empty) goes into UTF-8 from that spelling.
MemberName EncodeMemberName(const std::string& name, const std::wstring& exact) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && exact.empty()) return MemberName{name};
  std::string text = WideToUtf8(exact.empty() ? AnsiToWide(name) : exact);
  if (!utf8::IsValid(text)) return MemberName{name};
  return MemberName{std::move(text), kUtf8NameFlag, kMadeByNtfs};
}

// Opens a deflated member that takes its bytes deflated already (raw). A
// source of 4 GiB or more needs zip64 to be stored correctly; every other
// member is opened without it, as readers expect of a small member.
int OpenMember(zipFile archive, const MemberName& member, const zip_fileinfo& info,
               std::uint64_t size) {
  constexpr int kRaw = 1;
  if (size >= kZip64Size) {
    return zipOpenNewFileInZip4_64(archive, member.bytes.c_str(), &info, nullptr, 0, nullptr, 0,
                                   nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, kRaw, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, member.made_by,
                                   member.flags, 1);
  }
  return zipOpenNewFileInZip4(archive, member.bytes.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, kRaw, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, member.made_by, member.flags);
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
constexpr char kPathTooLong[] = "its path is longer than the system's file services take";
constexpr char kNotRegular[] = "it is not a regular file";
constexpr char kNameNotHeld[] = "its name cannot be held in the archive";
constexpr char kNotListed[] = "a folder that cannot be listed, or a mount point";
constexpr char kReadShort[] = "it could not be read whole";
constexpr char kFolderChanged[] = "its folder changed after it was listed";

// The name that the archive gives the file `source`: its member name, or
// its own name when that is empty, in the bytes that the archive stores.
// Where the narrow form has lost characters, entry.exact_name spells the
// member name in full.
MemberName ArchiveName(const std::string& source, const ZipHelper::Member& entry) {
  return EncodeMemberName(entry.name.empty() ? OwnName(source) : entry.name, entry.exact_name);
}

// The listed file's own name as its directory spells it.
std::wstring SystemName(const std::string& source, const ZipHelper::Member& entry) {
  if (entry.exact_name.empty()) return SystemSpelling(OwnName(source));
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
  std::unique_ptr<platform::Directory> listing;
  platform::CurrentEnv().OpenDirectory(CharsToWide(opened.c_str()), &listing);
  return AddDir(std::move(listing), CharsToWide(dir.c_str()),
                CharsToWide(base != nullptr ? base : dir.c_str()));
}

ZipHelper& ZipHelper::AddDir(std::shared_ptr<platform::Directory> listing, const std::wstring& path,
                             const std::wstring& base) {
  if (listing == nullptr || path.empty()) return *this;
  std::wstring dir = path;
  if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  Folder top;
  top.id = listing->Id();
  top.root = listing;
  folders_.push_back(std::move(top));
  Place place;
  place.folder = static_cast<std::int32_t>(folders_.size() - 1);
  place.wide_dir = dir;
  place.wide_root = base.size();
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
    const std::wstring wide_path = place.wide_dir + entry.name;
    const std::string path = SetKey(wide_path);
    // A separator in a name (a backslash on POSIX) would name another file.
    if (env.NarrowName(entry.name).find_first_of("\\/") != std::string::npos) {
      complete_ = false;
      StayedOut("ZipHelper::AddDir", path, true, kNameNotHeld);
      continue;
    }
    if (entry.IsDirectory()) {
      std::unique_ptr<platform::Directory> child;
      if (!listing.OpenChild(entry.name, &child).ok()) {
        complete_ = false;
        StayedOut("ZipHelper::AddDir", path, true, kNotListed);
        continue;
      }
      Folder below;
      below.parent = place.folder;
      below.name = entry.name;
      below.id = child->Id();
      folders_.push_back(std::move(below));
      Place inside = place;
      inside.folder = static_cast<std::int32_t>(folders_.size() - 1);
      inside.wide_dir = wide_path + L'\\';
      AddListing(*child, inside);
      continue;
    }
    // A base longer than the path leaves no name: the writer then uses the
    // file's own.
    const std::wstring exact =
        place.wide_root < wide_path.size() ? wide_path.substr(place.wide_root) : std::wstring();
    Member member;
    member.name = env.NarrowName(exact);
    member.folder = place.folder;
    member.regular = entry.IsRegularFile();
    member.size = entry.size;
    if (CharsToWide(member.name.c_str()) != exact)
      member.exact_name = exact.empty() ? entry.name : exact;
    files_.insert_or_assign(path, std::move(member));
  }
  if (const platform::Status ended = listing.ListingStatus(); !ended.ok()) {
    complete_ = false;
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::AddDir",
                     "what a folder's listing did not give stayed out of the archive (",
                     ended.ToString(), "): ", log::Utf8{SetKey(place.wide_dir)});
  }
  if (!listing.CloseListing().ok()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::AddDir", "AddDir FindClose(hFind) == FALSE.");
  }
}

void ZipHelper::StayedOut(const char* function, const std::string& path, bool listed,
                          const char* reason) const {
  events::LeftOut(path, listed, reason);
  if (stayed_out_++ >= kStayedOutLogged) return;
  if (listed) {
    AMBREL_LOG_ERROR(kZipHelperSource, function, "stayed out of the archive (", reason,
                     "): ", log::Utf8{path});
  } else {
    AMBREL_LOG_ERROR(kZipHelperSource, function, "stayed out of the archive (", reason,
                     "): ", path);
  }
}

void ZipHelper::LogReason(const platform::Status& failure) {
  // The function's name follows the message, as kArchiveReasonLogEnding.
  events::ArchiveFailed(failure);
  if (!failure.ok()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", kArchiveReasonLogStart,
                     failure.ToString());
  }
}

void ZipHelper::LogNotOpened(const std::string& target, const platform::Status& failure) {
  AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred opening ", target,
                   "(ZipHelper::ToZip)");
  LogReason(failure);
}

ZipHelper& ZipHelper::AddFile(const char* source, const char* member) {
  if (source == nullptr || member == nullptr) return *this;
  Member entry;
  entry.name = member;
  files_.insert_or_assign(source, std::move(entry));
  return *this;
}

bool ZipHelper::Write(platform::WritableFile& file, const std::string& target, Written* written) {
  *written = Written();
  if (files_.empty()) return false;
  ArchiveIo io(file);
  zlib_filefunc64_def functions = io.Functions();
  zipFile zip = zipOpen2_64(target.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) {
    LogNotOpened(target, file.status());
    return false;
  }
  std::array<char, kBufferSize> buffer{};
  const std::uint64_t stayed_out_before = stayed_out_;
  Outcome outcome = WriteFiles(zip, io, buffer.data());
  if (stayed_out_ > kStayedOutLogged && stayed_out_ - stayed_out_before > 0) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", stayed_out_ - kStayedOutLogged,
                     " more files stayed out of the archive");
  }
  io.set_members(std::move(outcome.text));
  if (zipClose(zip, nullptr) != ZIP_OK) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred in closing ", target,
                     "(ZipHelper::ToZip)");
    LogReason(io.failure());
    return false;
  }
  // A member that lost bytes on the way out leaves the earlier archive, and
  // so does an archive that nothing went into.
  if (!outcome.written) LogReason(io.failure());
  if (!outcome.written || outcome.members == 0) return false;
  written->members = outcome.members;
  written->whole = outcome.whole && complete_;
  written->archived = std::move(outcome.archived);
  return true;
}

void ZipHelper::LogNotCommitted(const std::string& target, const platform::Status& failure) {
  AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::ToZip", "error occurred in closing ", target,
                   "(ZipHelper::ToZip)");
  LogReason(failure);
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
        if (!open_.back().directory->OpenChild(record.name, &level.owned).ok() ||
            level.owned->Id() != record.id) {
          return nullptr;
        }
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

ZipHelper::Outcome ZipHelper::WriteFiles(void* archive, ArchiveIo& file, char* buffer) const {
  platform::Env& env = platform::CurrentEnv();
  Deflater deflater;
  FolderCursor cursor(folders_);
  Outcome outcome;
  std::uint64_t to_read = 0;
  for (const auto& file_entry : files_) to_read += file_entry.second.size;
  events::Progress progress(to_read, files_.size());
  for (const auto& [source, entry] : files_) {
    progress.Member();
    std::unique_ptr<platform::ReadableFile> stream;
    const char* reason = kUnreadable;
    std::uint32_t dos_date_time = 0;
    if (source.size() > env.MaxPath()) {
      // Too long for the system's file services.
      reason = kPathTooLong;
    } else if (entry.folder == kByPath) {
      // Read, as every file, relative to its open folder.
      std::string canonical;
      std::unique_ptr<platform::Directory> parent;
      std::wstring leaf;
      if (env.CanonicalizePath(source, &canonical) &&
          platform::OpenParent(CharsToWide(canonical.c_str()), &parent, &leaf).ok()) {
        parent->OpenChildForRead(leaf, &stream);
      }
      if (stream != nullptr) dos_date_time = DosDateTime(stream->Stamp().last_write);
    } else if (!entry.regular) {
      reason = kNotRegular;
    } else if (platform::Directory* folder = cursor.Open(entry.folder); folder == nullptr) {
      reason = kFolderChanged;
    } else {
      folder->OpenChildForRead(SystemName(source, entry), &stream);
      // The time of the bytes that are read, from the open file itself.
      if (stream != nullptr) dos_date_time = DosDateTime(stream->Stamp().last_write);
    }
    if (stream == nullptr) {
      outcome.whole = false;
      StayedOut("ZipHelper::ToZip", source, entry.folder != kByPath, reason);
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
    copy.progress = &progress;
    const std::wstring shown =
        entry.folder != kByPath ? SystemSpelling(source) : CharsToWide(source.c_str());
    Write(status, count, buffer, size, stream.get(), archive, shown, deflater, copy);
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
        // A failed write fails the archive, which says why.
        if (!complete && !copy.write_failed) {
          StayedOut("ZipHelper::ToZip", source, entry.folder != kByPath, kReadShort);
        }
      }
    }
  }
  return outcome;
}

void ZipHelper::Write(int& status, int& count, char* buffer, int& size,
                      platform::ReadableFile* stream, void* archive, const std::wstring& source,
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
        if (copy.progress != nullptr) copy.progress->Read(static_cast<std::uint64_t>(count));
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
  // The entry itself, looked at in its open folder: a name with '*' or '?'
  // is no pattern.
  std::unique_ptr<platform::Directory> folder;
  std::wstring name;
  platform::FindDataW entry;
  if (!platform::OpenParent(CharsToWide(path), &folder, &name).ok() ||
      !folder->ExamineChild(name, &entry, nullptr).ok()) {
    return 0;
  }
  *dos_date_time = DosDateTime(entry.last_write);
  return 1;
}

}  // namespace ambrel
