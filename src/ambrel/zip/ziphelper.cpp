// The archive's file set and its writer. Every member is deflated and
// stamped with its file's last-write time in local DOS form. One raw
// deflate stream serves every member of an archive, reset between them,
// and minizip takes each member's deflated bytes as they are (its raw
// mode): the same archive, byte for byte, as minizip's own compression with
// a stream of its own per member, without making and freeing the stream's
// state (about 256 KiB) for every member.

#include "zip/ziphelper.h"
#include "ambrel/log_text.h"

#include <minizip/zip.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool IsAscii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

// The set's key of a listed file: its path as the system spells it, in
// UTF-8; on POSIX a byte that is no UTF-8 stays as it is.
std::string SetKey(std::wstring_view path) {
  if (IsAscii(path)) {
    std::string key(path.size(), '\0');
    std::transform(path.begin(), path.end(), key.begin(),
                   [](wchar_t c) { return static_cast<char>(c); });
    return key;
  }
  return wide_text::ToUtf8<wchar_t>(path, wide_text::Invalid::kEscape);
}

// A listed file's key, or a part of it, as the system spells it.
std::wstring SystemSpelling(std::string_view key) {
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
int OpenMember(zipFile archive, const char* name, uLong flags, uLong made_by,
               const zip_fileinfo& info, std::uint64_t size) {
  constexpr int kRaw = 1;
  if (size >= kZip64Size) {
    return zipOpenNewFileInZip4_64(
        archive, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
        kRaw, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, made_by, flags, 1);
  }
  return zipOpenNewFileInZip4(archive, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, kRaw, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, made_by, flags);
}
int OpenMember(zipFile archive, const MemberName& member, const zip_fileinfo& info,
               std::uint64_t size) {
  return OpenMember(archive, member.bytes.c_str(), member.flags, member.made_by, info, size);
}

// The DOS date and time of last-write times, converted once for each
// second: a folder's files are mostly written within the same few.
class DosTimes {
 public:
  std::uint32_t Of(platform::FileTime last_write) {
    constexpr platform::FileTime kTicksPerSecond = 10000000;
    const platform::FileTime second = last_write / kTicksPerSecond;
    if (!known_ || second != second_) {
      value_ = DosDateTime(second * kTicksPerSecond);
      second_ = second;
      known_ = true;
    }
    return value_;
  }

 private:
  bool known_ = false;
  platform::FileTime second_ = 0;
  std::uint32_t value_ = 0;
};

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
  // Deflates n bytes into the open member, and ends its stream when they
  // are its `last`: ZIP_OK, or what the member's write gave when it failed.
  int Write(zipFile archive, const char* data, std::size_t n, bool last) {
    return Run(archive, data, n, last ? Z_FINISH : Z_NO_FLUSH);
  }
  // Ends the member's stream; nothing more on a stream that has ended.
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
  Materialize();
  const bool first = files_.empty();
  BeginWalk(std::move(listing), path, base);
  Materialize();
  // One walk gives its files in order; more than one set meets another.
  if (!first) files_.Order();
  return *this;
}

ZipHelper& ZipHelper::AddDirAsWritten(std::shared_ptr<platform::Directory> listing,
                                      const std::wstring& path, const std::wstring& base) {
  // Only a set's one walk is written as it is listed; with anything else in
  // the set, the files are merged in the order of their paths first.
  if (!files_.walks_.empty() || !files_.by_path_.empty()) return AddDir(listing, path, base);
  if (listing == nullptr || path.empty()) return *this;
  BeginWalk(std::move(listing), path, base);
  streaming_ = true;
  return *this;
}

void ZipHelper::BeginWalk(std::shared_ptr<platform::Directory> listing, const std::wstring& path,
                          const std::wstring& base) {
  std::wstring dir = path;
  if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  FileSet::Walk walk;
  walk.prefix = SetKey(dir);
  walk.base = base.size();
  walk.root = listing;
  files_.walks_.push_back(std::move(walk));
  FileSet::Folder top;
  top.walk = static_cast<std::uint16_t>(files_.walks_.size() - 1);
  top.id = listing->Id();
  files_.folders_.push_back(top);
  Level level;
  level.directory = listing.get();
  level.folder = static_cast<std::int32_t>(files_.folders_.size() - 1);
  levels_.push_back(std::move(level));
  ListFolder(levels_.back());
}

void ZipHelper::Materialize() {
  streaming_ = false;
  Taken taken;
  while (NextListed(&taken)) {
    const std::string& name = taken.listed->key;
    FileSet::Entry file;
    file.name = files_.names_.Add(name);
    file.length = static_cast<std::uint16_t>(name.size());
    file.regular = taken.listed->regular;
    file.folder = taken.folder;
    files_.Append(file);
  }
}

bool ZipHelper::HasFiles() {
  if (!files_.empty() || found_) return true;
  if (!NextListed(&held_back_)) return false;
  holding_back_ = true;
  // What the caller does before the writer goes on (its temporary, its
  // marker) gets the descriptors of the folders listed down to the file:
  // they are closed, their listings kept, and opened again as the walk
  // goes on.
  for (std::size_t i = 1; i < levels_.size(); ++i) {
    levels_[i].owned.reset();
    levels_[i].directory = nullptr;
  }
  reopen_ = levels_.size() > 1;
  return true;
}

void ZipHelper::Reopen() {
  reopen_ = false;
  for (std::size_t i = 1; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    platform::Directory* parent = levels_[i - 1].directory;
    const FileSet::Folder& record = files_.folders_[static_cast<std::size_t>(level.folder)];
    // The folder that was listed, or none: its files then stay out as
    // changed, and what is below it was not listed.
    platform::Status opened;
    if (parent != nullptr) {
      opened = parent->OpenChild(SystemSpelling(files_.Name(record)), &level.owned);
    }
    if (parent == nullptr || !opened.ok() || level.owned->Id() != record.id) {
      level.owned.reset();
      level.gone = levels_[i - 1].gone || opened.kind() == platform::Status::Kind::kNotFound;
      continue;
    }
    level.directory = level.owned.get();
  }
  held_back_.directory = levels_.back().directory;
  held_back_.folder_gone = levels_.back().gone;
}

void ZipHelper::ListFolder(Level& level) {
  platform::Env& env = platform::CurrentEnv();
  platform::Directory& listing = *level.directory;
  const std::int32_t folder = level.folder;
  std::vector<Listed>& entries = level.entries;
  platform::FindDataW entry;
  std::uint32_t order = 0;
  while (listing.Next(&entry)) {
    if (entry.name == L"." || entry.name == L"..") continue;
    // A link to a directory may lead anywhere, or back up the tree.
    if (entry.IsDirectoryLink()) continue;
    Listed listed;
    listed.key = SetKey(entry.name);
    listed.order = order++;
    listed.size = entry.size;
    listed.regular = entry.IsRegularFile();
    if (entry.IsDirectory()) {
      listed.folder = true;
      listed.key += '\\';
      listed.folder_name = std::move(entry.name);
    }
    entries.push_back(std::move(listed));
  }
  if (const platform::Status ended = listing.ListingStatus(); !ended.ok()) {
    complete_ = false;
    std::string path;
    files_.AppendFolderKey(folder, &path);
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::AddDir",
                     "what a folder's listing did not give stayed out of the archive (",
                     ended.ToString(), "): ", log::Utf8{path});
  }
  if (!listing.CloseListing().ok()) {
    AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::AddDir", "AddDir FindClose(hFind) == FALSE.");
  }
  // A folder's key goes on with its separator, so that the folder's files
  // come where the byte order of their paths puts them.
  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
    return a.key != b.key ? a.key < b.key : a.order < b.order;
  });
  std::size_t kept = 0;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Of two entries with one key, the set keeps the one listed last.
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    Listed& listed = entries[i];
    if (listed.folder) listed.key.pop_back();
    const std::string_view name = listed.key;
    // A separator in a name (a backslash on POSIX) would name another file.
    const bool held = IsAscii(name) ? name.find_first_of("\\/") == std::string_view::npos
                                    : env.NarrowName(SystemSpelling(name)).find_first_of("\\/") ==
                                          std::string::npos;
    // The longest name that the set holds; no system gives a longer one.
    if (!held || name.size() > 0xFFFF) {
      complete_ = false;
      std::string path;
      files_.AppendFolderKey(folder, &path);
      path += name;
      StayedOut("ZipHelper::AddDir", path, true, kNameNotHeld);
      continue;
    }
    if (!listed.folder) {
      bytes += listed.size;
      ++files;
    }
    if (kept != i) entries[kept] = std::move(listed);
    ++kept;
  }
  entries.resize(kept);
  files_.listed_bytes_ += bytes;
  listed_files_ += files;
  if (progress_ != nullptr) progress_->More(bytes, files);
}

bool ZipHelper::NextListed(Taken* taken) {
  if (reopen_) Reopen();
  if (holding_back_) {
    holding_back_ = false;
    *taken = held_back_;
    return true;
  }
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == level.entries.size()) {
      levels_.pop_back();
      continue;
    }
    const Listed& listed = level.entries[level.next++];
    if (!listed.folder) {
      *taken = Taken{level.folder, &listed, level.directory, level.gone};
      found_ = true;
      return true;
    }
    const std::int32_t folder = level.folder;
    std::unique_ptr<platform::Directory> child;
    platform::Status opened;
    if (level.directory != nullptr) opened = level.directory->OpenChild(listed.folder_name, &child);
    if (level.directory == nullptr || !opened.ok()) {
      complete_ = false;
      // Gone since its folder was listed, or with it: nothing of it is
      // left to list, and nothing stayed out.
      if (level.gone ||
          (level.directory != nullptr && opened.kind() == platform::Status::Kind::kNotFound)) {
        ++gone_folders_;
        continue;
      }
      std::string path;
      files_.AppendFolderKey(folder, &path);
      path += listed.key;
      StayedOut("ZipHelper::AddDir", path, true, kNotListed);
      continue;
    }
    FileSet::Folder below;
    below.parent = folder;
    below.name = files_.names_.Add(listed.key);
    below.length = static_cast<std::uint16_t>(listed.key.size());
    below.walk = files_.folders_[static_cast<std::size_t>(folder)].walk;
    below.id = child->Id();
    files_.folders_.push_back(below);
    Level next;
    next.owned = std::move(child);
    next.directory = next.owned.get();
    next.folder = static_cast<std::int32_t>(files_.folders_.size() - 1);
    // `level` and `listed` are not used past here: the push may move them.
    levels_.push_back(std::move(next));
    ListFolder(levels_.back());
  }
  return false;
}

std::uint32_t ZipHelper::FileSet::Names::Add(std::string_view name) {
  constexpr std::uint32_t kBlock = 1u << kBlockBits;
  if (used_ + name.size() > kBlock) {
    blocks_.push_back(std::unique_ptr<char[]>(new char[kBlock]));
    used_ = 0;
  }
  const std::uint32_t at = (static_cast<std::uint32_t>(blocks_.size() - 1) << kBlockBits) | used_;
  std::copy(name.begin(), name.end(), blocks_.back().get() + used_);
  used_ += static_cast<std::uint32_t>(name.size());
  return at;
}

void ZipHelper::FileSet::AppendFolderKey(std::int32_t folder, std::string* key) const {
  const Folder& record = folders_[static_cast<std::size_t>(folder)];
  if (record.parent == kByPath) {
    key->append(walks_[record.walk].prefix);
    return;
  }
  AppendFolderKey(record.parent, key);
  key->append(Name(record));
  key->push_back('\\');
}

void ZipHelper::FileSet::AppendKey(const Entry& entry, std::string* key) const {
  if (entry.folder == kByPath) {
    key->append(by_path_[entry.name].first);
    return;
  }
  AppendFolderKey(entry.folder, key);
  key->append(Name(entry));
}

ZipHelper::Member ZipHelper::FileSet::ListedMember(std::int32_t folder, bool regular,
                                                   std::string_view own,
                                                   const std::string& key) const {
  Member member;
  member.folder = folder;
  member.regular = regular;
  const std::size_t base = walks_[folders_[static_cast<std::size_t>(folder)].walk].base;
  // An ASCII path is its own narrow form and counts one character a byte.
  // A base longer than the path leaves no name: the writer then uses the
  // file's own.
  if (IsAscii(key)) {
    if (base < key.size()) member.name = key.substr(base);
    return member;
  }
  const std::wstring wide_path = SystemSpelling(key);
  const std::wstring exact = base < wide_path.size() ? wide_path.substr(base) : std::wstring();
  member.name = platform::CurrentEnv().NarrowName(exact);
  if (CharsToWide(member.name.c_str()) != exact) {
    member.exact_name = exact.empty() ? SystemSpelling(own) : exact;
  }
  return member;
}

ZipHelper::FileSet::value_type ZipHelper::FileSet::Element(std::size_t at) const {
  const Entry& entry = entries_[at];
  if (entry.folder == kByPath) {
    const auto& [source, name] = by_path_[entry.name];
    Member member;
    member.name = name;
    return {source, std::move(member)};
  }
  std::string key = Key(entry);
  Member member = ListedMember(entry, key);
  return {std::move(key), std::move(member)};
}

void ZipHelper::FileSet::Insert(const Entry& entry, const std::string& key) {
  // Files added one by one in order go at the end.
  if (entries_.empty() || Key(entries_.back()) < key) {
    entries_.push_back(entry);
    return;
  }
  std::size_t low = 0;
  std::size_t high = entries_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Key(entries_[middle]) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (Key(entries_[low]) == key) {
    entries_[low] = entry;  // the path given again keeps what it was given last
  } else {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(low), entry);
  }
}

void ZipHelper::FileSet::Order() {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) keyed.emplace_back(Key(entries_[i]), i);
  std::sort(keyed.begin(), keyed.end());
  std::deque<Entry> ordered;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // A path given again keeps what it was given last.
    if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
    ordered.push_back(entries_[keyed[i].second]);
  }
  entries_.swap(ordered);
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
  Materialize();
  FileSet::Entry entry;
  entry.name = static_cast<std::uint32_t>(files_.by_path_.size());
  files_.by_path_.emplace_back(source, member);
  files_.Insert(entry, files_.by_path_.back().first);
  return *this;
}

bool ZipHelper::Write(platform::WritableFile& file, const std::string& target, Written* written) {
  *written = Written();
  if (!HasFiles()) return false;
  ArchiveIo io(file);
  zlib_filefunc64_def functions = io.Functions();
  zipFile zip = zipOpen2_64(target.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) {
    LogNotOpened(target, file.status());
    return false;
  }
  std::array<char, kBufferSize> buffer{};
  gone_ = 0;
  gone_folders_ = 0;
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
  explicit FolderCursor(const FileSet& files) : files_(files) {}

  // The open folder `folder`; null when it, or a folder above it, cannot be
  // opened or is no longer the directory that was listed.
  platform::Directory* Open(std::int32_t folder) {
    gone_ = false;
    if (!open_.empty() && open_.back().folder == folder) return open_.back().directory;
    chain_.clear();
    for (std::int32_t f = folder; f != kByPath; f = Record(f).parent) chain_.push_back(f);
    std::size_t kept = 0;
    while (kept < open_.size() && kept < chain_.size() &&
           open_[kept].folder == chain_[chain_.size() - 1 - kept]) {
      ++kept;
    }
    open_.resize(kept);
    while (open_.size() < chain_.size()) {
      const std::int32_t next = chain_[chain_.size() - 1 - open_.size()];
      const FileSet::Folder& record = Record(next);
      Level level;
      level.folder = next;
      if (open_.empty()) {
        level.directory = files_.walks_[record.walk].root.get();
      } else {
        const platform::Status opened =
            open_.back().directory->OpenChild(SystemSpelling(files_.Name(record)), &level.owned);
        gone_ = opened.kind() == platform::Status::Kind::kNotFound;
        if (!opened.ok() || level.owned->Id() != record.id) return nullptr;
        level.directory = level.owned.get();
      }
      open_.push_back(std::move(level));
    }
    return open_.back().directory;
  }
  // Whether the last Open failed since the folder, or one above it, is gone.
  bool gone() const { return gone_; }

 private:
  struct Level {
    std::int32_t folder = kByPath;
    std::unique_ptr<platform::Directory> owned;
    platform::Directory* directory = nullptr;
  };
  const FileSet::Folder& Record(std::int32_t folder) const {
    return files_.folders_[static_cast<std::size_t>(folder)];
  }
  const FileSet& files_;
  std::vector<Level> open_;
  std::vector<std::int32_t> chain_;
  bool gone_ = false;
};

struct ZipHelper::Writing {
  Writing(void* archive_, ArchiveIo& file_, char* buffer_, events::Progress& progress_)
      : archive(archive_), file(file_), buffer(buffer_), progress(progress_) {}
  void* archive;
  ArchiveIo& file;
  char* buffer;
  events::Progress& progress;
  Deflater deflater;
  DosTimes times;
  Outcome outcome;
  std::size_t max_path = platform::CurrentEnv().MaxPath();
};

ZipHelper::Outcome ZipHelper::WriteFiles(void* archive, ArchiveIo& file, char* buffer) {
  events::Progress progress(files_.listed_bytes_, streaming_ ? listed_files_ : files_.size());
  Writing writing(archive, file, buffer, progress);
  writing.outcome.archived.Reserve(streaming_ ? listed_files_ : files_.size());
  writing.outcome.text.reserve(streaming_ ? listed_files_ : files_.size());
  // The source path of the file being written, and of its folder.
  std::string source;
  std::string prefix;
  std::int32_t prefix_folder = kByPath;
  const auto listed_source = [&](std::int32_t folder, std::string_view name) {
    if (folder != prefix_folder) {
      prefix.clear();
      files_.AppendFolderKey(folder, &prefix);
      prefix_folder = folder;
    }
    source.assign(prefix);
    source.append(name);
  };
  if (streaming_) {
    // Each file in the folder that its listing left open.
    progress_ = &progress;
    Taken taken;
    while (NextListed(&taken)) {
      listed_source(taken.folder, taken.listed->key);
      WriteMember(writing, source, true, taken.listed->regular, taken.folder, taken.listed->key,
                  taken.directory, taken.folder_gone, nullptr);
    }
    progress_ = nullptr;
    return std::move(writing.outcome);
  }
  FolderCursor cursor(files_);
  for (const FileSet::Entry& entry : files_.entries_) {
    if (entry.folder == kByPath) {
      const auto& [path, member] = files_.by_path_[entry.name];
      source = path;
      WriteMember(writing, source, false, true, kByPath, {}, nullptr, false, &member);
      continue;
    }
    listed_source(entry.folder, files_.Name(entry));
    // A folder is opened only for a file that can be read from it.
    const bool opens = source.size() <= writing.max_path && entry.regular;
    platform::Directory* folder = opens ? cursor.Open(entry.folder) : nullptr;
    WriteMember(writing, source, true, entry.regular, entry.folder, files_.Name(entry), folder,
                opens && folder == nullptr && cursor.gone(), nullptr);
  }
  return std::move(writing.outcome);
}

void ZipHelper::WriteMember(Writing& writing, const std::string& source, bool listed, bool regular,
                            std::int32_t in_folder, std::string_view name,
                            platform::Directory* folder, bool folder_gone,
                            const std::string* member_name) {
  platform::Env& env = platform::CurrentEnv();
  void* const archive = writing.archive;
  Outcome& outcome = writing.outcome;
  Deflater& deflater = writing.deflater;
  writing.progress.Member();
  std::unique_ptr<platform::ReadableFile> stream;
  const char* reason = kUnreadable;
  bool gone = false;
  std::uint32_t dos_date_time = 0;
  if (source.size() > writing.max_path) {
    // Too long for the system's file services.
    reason = kPathTooLong;
  } else if (!listed) {
    // Read, as every file, relative to its open folder.
    std::string canonical;
    std::unique_ptr<platform::Directory> parent;
    std::wstring leaf;
    if (env.CanonicalizePath(source, &canonical) &&
        platform::OpenParent(CharsToWide(canonical.c_str()), &parent, &leaf).ok()) {
      parent->OpenChildForRead(leaf, &stream);
    }
    if (stream != nullptr) dos_date_time = DosDateTime(stream->Stamp().last_write);
  } else if (!regular) {
    reason = kNotRegular;
  } else if (folder == nullptr) {
    reason = kFolderChanged;
    gone = folder_gone;
  } else {
    gone = folder->OpenChildForReadUtf8(name, &stream).kind() == platform::Status::Kind::kNotFound;
    // The time of the bytes that are read, from the open file itself.
    if (stream != nullptr) dos_date_time = writing.times.Of(stream->Stamp().last_write);
  }
  if (stream == nullptr) {
    outcome.whole = false;
    if (gone) {
      ++gone_;
    } else {
      StayedOut("ZipHelper::ToZip", source, listed, reason);
    }
    return;
  }
  zip_fileinfo info{};
  info.dosDate = dos_date_time;
  // Without a deflate stream the member cannot be written: it is not
  // opened, as when minizip cannot make one.
  int opened = Z_MEM_ERROR;
  if (deflater.Begin()) {
    const std::size_t base =
        listed ? files_.walks_[files_.folders_[static_cast<std::size_t>(in_folder)].walk].base : 0;
    if (listed && base < source.size() && IsAscii(source)) {
      // An ASCII name is its own narrow form, stored as it is.
      opened = OpenMember(archive, source.c_str() + base, 0, kMadeByDos, info, stream->Size());
    } else {
      Member member;
      if (listed) {
        member = files_.ListedMember(in_folder, regular, name, source);
      } else {
        member.name = *member_name;
      }
      opened = OpenMember(archive, ArchiveName(source, member), info, stream->Size());
    }
  }
  int status = opened;
  int count = 0;
  int size = kBufferSize;
  Copy copy;
  copy.progress = &writing.progress;
  Write(status, count, writing.buffer, size, stream.get(), archive, source, listed, deflater, copy);
  const bool complete = !copy.read_failed && copy.bytes == stream->Size();
  const platform::FileStamp stamp = stream->Stamp();
  stream.reset();  // the source is closed before its member
  int closed = CloseMember(archive, opened == ZIP_OK, deflater, copy.bytes, copy.crc);
  // The member's bytes go out now, so that a failed write is its own.
  if (!writing.file.Flush() && closed == ZIP_OK) closed = ZIP_ERRNO;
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
        StayedOut("ZipHelper::ToZip", source, listed, kReadShort);
      }
    }
  }
}

void ZipHelper::Write(int& status, int& count, char* buffer, int& size,
                      platform::ReadableFile* stream, void* archive, const std::string& source,
                      bool listed, Deflater& deflater, Copy& copy) const {
  if (stream == nullptr || status != 0) return;
  // The source's name in log lines, made only for one.
  const auto shown = [&] { return listed ? SystemSpelling(source) : CharsToWide(source.c_str()); };
  do {
    status = 0;
    count = static_cast<int>(stream->Read(buffer, static_cast<std::size_t>(size)));
    if (count < size && !stream->AtEnd()) {
      AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::Write", "error occurred in reading ", shown(),
                       "(ZipHelper::Write)");
      status = ZIP_ERRNO;
      copy.read_failed = true;
    }
    if (count > 0) {
      copy.crc = static_cast<std::uint32_t>(
          crc32(copy.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(count)));
      // A file read whole in one block, as most logs are, is deflated in
      // one call.
      status = deflater.Write(archive, buffer, static_cast<std::size_t>(count), stream->AtEnd());
      if (status < 0) {
        AMBREL_LOG_ERROR(kZipHelperSource, "ZipHelper::Write", "error occurred in writing ",
                         shown(), " in the zipfile(ZipHelper::Write)");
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
