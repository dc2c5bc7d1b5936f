// The commit of a collection's archive and the marker of its removal; the
// protocol is stated in collect/commit.h.

#include "collect/commit.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "ambrel/stability_log.h"
#include "collect/events.h"
#include "imported/suite.h"
#include "log.h"
#include "log_folder_names.h"
#include "zip/ziphelper.h"

#include <minizip/unzip.h>

namespace ambrel {
namespace {

// FILETIME ticks: 100 ns since 1601-01-01, which is 11,644,473,600 s
// before 1970-01-01.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochDifference = 11'644'473'600;

// The line of a file at the archive's name that is no archive, before the
// name it was kept under.
constexpr char kNotAnArchiveWords[] =
    "a file that is no archive (no zip whose directory lists members) was at the archive's "
    "name; kept as it was, as ";

// Names tried before the creation of the temporary counts as failed.
constexpr int kTemporaryAttempts = 16;
// Commits that found their target's name taken again, one after another,
// before the commit counts as failed.
constexpr int kCommitAttempts = 64;

// The random part of the names below, which cannot be guessed beforehand:
// kRandomPartDigits lowercase hexadecimal digits.
constexpr std::size_t kRandomPartDigits = 16;
std::wstring RandomHexPart(std::random_device& random) {
  wchar_t part[24];
  std::swprintf(part, sizeof part / sizeof part[0], L"%08x%08x", random(), random());
  return part;
}

// The temporary's name: the target's, a random part of its own and
// kTemporarySuffix (ambrel/stability_log.h).
std::wstring TemporaryName(const std::wstring& target, std::random_device& random) {
  return target + L"." + RandomHexPart(random) + CharsToWide(kTemporarySuffix);
}

const std::wstring& ArchiveName() {
  static const std::wstring name = CharsToWide(kArchiveName);
  return name;
}
const std::wstring& MarkerName() {
  static const std::wstring name = CharsToWide(kRemovalMarkerName);
  return name;
}

// A run's own marker: kRunMarkerPrefix and a random part.
std::wstring RunMarkerName(std::random_device& random) {
  return CharsToWide(kRunMarkerPrefix) + RandomHexPart(random);
}

bool IsRunMarker(const std::wstring& name) {
  static const std::wstring prefix = CharsToWide(kRunMarkerPrefix);
  if (name.size() != prefix.size() + kRandomPartDigits || !name.starts_with(prefix)) return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
      [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

const std::wstring& HandledSuffix() {
  static const std::wstring suffix = CharsToWide(kHandledMarkerSuffix);
  return suffix;
}

// A fresh name for a folder found at the marker's name: the marker's, with
// a random part of its own.
std::wstring AsideName(std::random_device& random) {
  return MarkerName() + L"." + RandomHexPart(random);
}

// Moves the entry `name` of `folder` out of the way, as the protocol's
// kept names say (commit.h), into *out.
platform::Status Displace(platform::Directory& folder, const std::wstring& name, KeptNames& names,
                          Displaced* out) {
  *out = Displaced{};
  platform::FindDataW found;
  const platform::Status looked = folder.ExamineChild(name, &found, &out->before);
  if (looked.kind() == platform::Status::Kind::kNotFound) return platform::Status();
  if (!looked.ok()) return looked;
  if (found.IsDirectory() && !found.IsDirectoryLink()) {
    out->what = Displaced::What::kFolder;
    return platform::Status();
  }
  if (!found.IsRegularFile()) {
    out->what = Displaced::What::kNoData;
    const platform::Status removed =
        found.IsDirectoryLink() ? folder.RemoveChildDirectory(name) : folder.RemoveChildFile(name);
    if (removed.kind() == platform::Status::Kind::kNotFound) return platform::Status();
    return removed;
  }
  // Only an archive is kept as one; any other file is kept as it was. One
  // that cannot be read is taken for an archive, as ever.
  std::unique_ptr<platform::ReadableFile> file;
  bool unread =
      !folder.OpenChildForRead(name, &file).ok() || !SameContent(file->Stamp(), out->before);
  const bool archive = (!unread && IsArchive(*file, &unread)) || unread;
  file.reset();
  out->what = archive ? Displaced::What::kArchive : Displaced::What::kNotArchive;
  const platform::Status kept =
      names.Keep(folder, name, found.last_write,
                 CharsToWide(archive ? kKeptArchiveExtension : kKeptFileExtension), &out->kept);
  // Gone meanwhile: nothing is in the way.
  if (kept.kind() == platform::Status::Kind::kNotFound) {
    *out = Displaced{};
    return platform::Status();
  }
  if (!kept.ok()) out->kept.clear();
  return kept;
}

}  // namespace

std::string UtcTimeName(platform::FileTime time) {
  using namespace std::chrono;
  const sys_seconds when{
      seconds(static_cast<std::int64_t>(time / kTicksPerSecond) - kEpochDifference)};
  const sys_days day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss clock(when - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

platform::Status KeptNames::Keep(platform::Directory& folder, const std::wstring& name,
                                 platform::FileTime time, const std::wstring& extension,
                                 std::wstring* kept) {
  const std::wstring base = CharsToWide((kKeptArchivePrefix + UtcTimeName(time)).c_str());
  for (std::uint64_t attempt = 1;; ++attempt) {
    const std::wstring to =
        base + (attempt > 1 ? L"-" + std::to_wstring(attempt) : std::wstring()) + extension;
    // A name this run took once is never taken again, even when its file
    // has gone from it since.
    if (taken_.count(to) != 0) continue;
    const platform::Status status = folder.RenameChild(name, to);
    if (status.kind() == platform::Status::Kind::kExists) continue;
    if (status.ok()) {
      *kept = to;
      taken_.insert(to);
    }
    return status;
  }
}

EarlierArchive::EarlierArchive(platform::Directory* log, std::string log_dir)
    : log_(log), log_dir_(std::move(log_dir)) {
  if (log_ == nullptr) return;
  first_id_ = log_->Id();
  before_ = ArchiveStamp();
  must_keep_ = MarkerThere();
}

void EarlierArchive::LookAgain() {
  if (log_ == nullptr) return;
  if (MarkerThere() || ArchiveStamp() != before_) must_keep_ = true;
}

void EarlierArchive::Reopened(platform::Directory& log) {
  const bool same = first_id_ && *first_id_ == log.Id();
  log_ = &log;
  if (!same) {
    first_id_.reset();
    before_.reset();
  }
  if (MarkerThere()) must_keep_ = true;
}

std::optional<platform::FileStamp> EarlierArchive::replaceable() const {
  if (must_keep_) return std::nullopt;
  return before_;
}

bool EarlierArchive::BeginRemoval() {
  if (log_ == nullptr) return false;
  // The last look: a marker that a run left since is dealt with below, and
  // so the archive in place is kept for it first.
  if (MarkerThere()) must_keep_ = true;
  if (must_keep_ && !Keep()) return false;
  if (!SetMarkerAside()) return false;
  HandleRunMarkers();
  const platform::Status left = LeaveMarker();
  marked_ = left.ok();
  if (!marked_) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the removal's marker cannot be left: ",
                     PathOf(own_marker_.empty() ? CharsToWide(kRunMarkerPrefix) : own_marker_),
                     ": ", left.ToString());
    events::ArchiveFailed(left);
    EndRemoval();
  }
  return marked_;
}

void EarlierArchive::EndRemoval() {
  marked_ = false;
  if (own_marker_.empty()) return;
  // Deleted while held where the system lets it (POSIX); Windows, whose
  // marker shares no deletion, once it is closed. One that stays makes the
  // next run keep the archive aside once.
  if (!log_->RemoveChildFile(own_marker_).ok()) {
    marker_.reset();
    log_->RemoveChildFile(own_marker_);
  }
  marker_.reset();
  own_marker_.clear();
}

std::optional<platform::FileStamp> EarlierArchive::ArchiveStamp() const {
  platform::FindDataW found;
  platform::FileStamp stamp;
  if (!log_->ExamineChild(ArchiveName(), &found, &stamp).ok() || !found.IsRegularFile()) {
    return std::nullopt;
  }
  return stamp;
}

bool EarlierArchive::MarkerThere() {
  platform::FindDataW found;
  if (log_->ExamineChild(MarkerName(), &found, nullptr).ok()) return true;
  return !RunMarkers().empty();
}

std::vector<std::wstring> EarlierArchive::RunMarkers(std::vector<std::wstring>* records) {
  std::vector<std::wstring> markers;
  std::vector<std::wstring> handled;
  if (!log_->RestartListing().ok()) return markers;
  platform::FindDataW entry;
  while (log_->Next(&entry)) {
    if (entry.IsDirectory() || (entry.attributes & platform::kAttrReparsePoint) != 0) continue;
    if (IsRunMarker(entry.name)) {
      if (entry.name != own_marker_) markers.push_back(entry.name);
    } else if (const std::wstring& suffix = HandledSuffix();
               entry.name.size() > suffix.size() && entry.name.ends_with(suffix) &&
               IsRunMarker(entry.name.substr(0, entry.name.size() - suffix.size()))) {
      handled.push_back(entry.name);
    }
  }
  log_->CloseListing();
  // A marker with its record has done its job.
  std::erase_if(markers, [&](const std::wstring& marker) {
    return std::find(handled.begin(), handled.end(), marker + HandledSuffix()) != handled.end();
  });
  if (records != nullptr) *records = std::move(handled);
  return markers;
}

bool EarlierArchive::ArchiveReplaced() const {
  if (log_ == nullptr) return false;
  const std::optional<platform::FileStamp> now = ArchiveStamp();
  return now && now != before_;
}

bool EarlierArchive::AnotherRunLive() {
  if (log_ == nullptr) return false;
  for (const std::wstring& marker : RunMarkers()) {
    bool held = false;
    if (log_->IsHeld(marker, &held).ok() && held) return true;
  }
  return false;
}

void EarlierArchive::HandleRunMarkers() {
  std::vector<std::wstring> records;
  const std::vector<std::wstring> markers = RunMarkers(&records);
  // A record whose marker has gone is of no use any more.
  for (const std::wstring& record : records) {
    const std::wstring marker = record.substr(0, record.size() - HandledSuffix().size());
    platform::FindDataW found;
    if (log_->ExamineChild(marker, &found, nullptr).kind() == platform::Status::Kind::kNotFound) {
      log_->RemoveChildFile(record);
    }
  }
  bool changed = false;
  for (const std::wstring& marker : markers) {
    // A live run's marker is its own to remove; one whose run cannot be
    // told stays too, and keeps the archive aside again next time.
    bool held = true;
    const platform::Status looked = log_->IsHeld(marker, &held);
    if (!looked.ok() || held) {
      AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                       looked.ok() ? "a live run's removal marker stays: "
                                   : "a removal marker stays, its run cannot be told: ",
                       PathOf(marker), looked.ok() ? "" : ": ",
                       looked.ok() ? "" : looked.ToString());
      continue;
    }
    const platform::Status removed = log_->RemoveChildUnlessHeld(marker);
    if (removed.ok() || removed.kind() == platform::Status::Kind::kNotFound) {
      changed = true;
      AMBREL_LOG_ERROR(
          log::kAmbrelSource, "EarlierArchive::BeginRemoval",
          "the marker of a removal that did not end was found and removed: ", PathOf(marker));
      continue;
    }
    if (removed.kind() == platform::Status::Kind::kBusy) continue;  // its run lives
    // Another account's, which this one may not delete: the record says
    // that its archive was kept aside, once.
    std::unique_ptr<platform::WritableFile> record;
    const platform::Status recorded = log_->CreateChild(marker + HandledSuffix(), &record);
    if (record != nullptr) record->Close();
    changed = changed || recorded.ok();
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the marker of a removal that did not end cannot be removed (",
                     removed.ToString(), ")",
                     recorded.ok() || recorded.kind() == platform::Status::Kind::kExists
                         ? "; recorded as handled: "
                         : "; nor recorded as handled, and it counts again: ",
                     PathOf(marker + HandledSuffix()));
  }
  if (changed) log_->Sync(nullptr);
}

bool EarlierArchive::Keep() {
  Displaced displaced;
  const platform::Status status = Displace(*log_, ArchiveName(), names_, &displaced);
  if (!status.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the earlier archive cannot be kept: ", PathOf(ArchiveName()), ": ",
                     status.ToString());
    events::ArchiveFailed(status);
    return false;
  }
  using What = Displaced::What;
  // Nothing to keep; a folder stays, and the write then refuses it.
  if (displaced.what == What::kNothing || displaced.what == What::kFolder) return true;
  if (displaced.what == What::kNoData) {
    AMBREL_LOG_ERROR(
        log::kAmbrelSource, "EarlierArchive::Keep",
        "a link or device at the archive's name holds no logs; removed: ", PathOf(ArchiveName()));
    return true;
  }
  // Moved aside, it is under its kept name from here on, whatever follows.
  const std::string kept = PathOf(displaced.kept);
  kept_ = kept;
  const bool archive = displaced.what == What::kArchive;
  events::KeptArchive(kept_, archive ? AMBREL_KEPT_ONLY_COPY : AMBREL_KEPT_NOT_AN_ARCHIVE);
  if (const platform::Status synced = log_->Sync(nullptr); !synced.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the earlier archive is kept as ", kept,
                     ", but its folder may not hold it on the disk yet: ", synced.ToString());
    events::ArchiveFailed(synced);
    return false;
  }
  if (archive) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::Keep",
                     "the earlier archive may hold the only copy of logs; kept as ", kept);
  } else {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::Keep", kNotAnArchiveWords, kept);
  }
  return true;
}

bool EarlierArchive::SetMarkerAside() {
  platform::FindDataW found;
  const platform::Status looked = log_->ExamineChild(MarkerName(), &found, nullptr);
  if (looked.kind() == platform::Status::Kind::kNotFound) return true;
  platform::Status status = looked;
  std::wstring aside;
  if (status.ok() && found.IsDirectory() && !found.IsDirectoryLink()) {
    // A folder is never emptied: what it holds is not this run's to delete.
    std::random_device random;
    do {
      aside = AsideName(random);
      status = log_->RenameChild(MarkerName(), aside);
    } while (status.kind() == platform::Status::Kind::kExists);
  } else if (status.ok()) {
    status = found.IsDirectoryLink() ? log_->RemoveChildDirectory(MarkerName())
                                     : log_->RemoveChildFile(MarkerName());
  }
  if (!status.ok()) {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "the marker of an earlier removal cannot be set aside: ", status.ToString());
    events::ArchiveFailed(status);
    return false;
  }
  if (aside.empty()) {
    AMBREL_LOG_ERROR(
        log::kAmbrelSource, "EarlierArchive::BeginRemoval",
        "the marker of an earlier removal was found and removed: ", PathOf(MarkerName()));
  } else {
    AMBREL_LOG_ERROR(log::kAmbrelSource, "EarlierArchive::BeginRemoval",
                     "a folder was found at the removal marker's name; moved aside as ",
                     PathOf(aside));
  }
  return true;
}

platform::Status EarlierArchive::LeaveMarker() {
  std::random_device random;
  platform::Status created;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::wstring name = RunMarkerName(random);
    created = log_->CreateHeldChild(name, &marker_);
    if (created.ok()) {
      own_marker_ = name;
      break;
    }
    if (created.kind() != platform::Status::Kind::kExists) break;
  }
  if (!created.ok()) return created;
  // Held open until EndRemoval, or until the run ends: other runs tell by
  // the hold whether it lives.
  const platform::Status synced = marker_->Sync();
  if (!synced.ok()) return synced;
  return log_->Sync(nullptr);
}

std::string EarlierArchive::PathOf(const std::wstring& name) const {
  return log_dir_ + "\\" + platform::CurrentEnv().NarrowName(name);
}

namespace {

// The largest kept archive whose members are checked: one larger stays.
constexpr std::uint64_t kLargestCheckedArchive = 256ull << 20;

// A member as it was read: its name, size and CRC-32, the data inflated and
// checked against that CRC.
using Member = std::tuple<std::string, std::uint64_t, std::uint32_t>;

// minizip's file functions over an archive's bytes in memory, for reading.
struct MemoryArchive {
  const std::vector<char>* bytes = nullptr;
  std::uint64_t position = 0;

  static MemoryArchive* Self(voidpf opaque) { return static_cast<MemoryArchive*>(opaque); }
  static voidpf Open(voidpf opaque, const void*, int mode) {
    return (mode & ZLIB_FILEFUNC_MODE_READ) != 0 ? opaque : nullptr;
  }
  static uLong Read(voidpf opaque, voidpf, void* buffer, uLong size) {
    MemoryArchive* self = Self(opaque);
    const std::uint64_t left =
        self->bytes->size() - std::min<std::uint64_t>(self->position, self->bytes->size());
    const std::uint64_t n = std::min<std::uint64_t>(size, left);
    std::copy_n(self->bytes->data() + self->position, n, static_cast<char*>(buffer));
    self->position += n;
    return static_cast<uLong>(n);
  }
  static uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T Tell(voidpf opaque, voidpf) { return Self(opaque)->position; }
  static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    MemoryArchive* self = Self(opaque);
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? self->position
                               : origin == ZLIB_FILEFUNC_SEEK_END ? self->bytes->size()
                                                                  : 0;
    if (base + offset > self->bytes->size()) return -1;
    self->position = base + offset;
    return 0;
  }
  static int Close(voidpf, voidpf) { return 0; }
  static int TestError(voidpf, voidpf) { return 0; }
};

// minizip's file functions over a file open for reading, which they seek
// in and read from without reading the rest.
struct FileArchive {
  platform::ReadableFile* file = nullptr;
  std::uint64_t position = 0;
  bool failed = false;  // a read or seek that the system failed

  static FileArchive* Self(voidpf opaque) { return static_cast<FileArchive*>(opaque); }
  static voidpf Open(voidpf opaque, const void*, int mode) {
    return (mode & ZLIB_FILEFUNC_MODE_READ) != 0 ? opaque : nullptr;
  }
  static uLong Read(voidpf opaque, voidpf, void* buffer, uLong size) {
    FileArchive* self = Self(opaque);
    const std::size_t got = self->file->Read(buffer, size);
    self->position += got;
    if (got < size && !self->file->AtEnd()) self->failed = true;
    return static_cast<uLong>(got);
  }
  static uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T Tell(voidpf opaque, voidpf) { return Self(opaque)->position; }
  static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    FileArchive* self = Self(opaque);
    const std::uint64_t size = self->file->Size();
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? self->position
                               : origin == ZLIB_FILEFUNC_SEEK_END ? size
                                                                  : 0;
    if (base + offset > size) return -1;
    if (!self->file->Seek(base + offset)) {
      self->failed = true;
      return -1;
    }
    self->position = base + offset;
    return 0;
  }
  static int Close(voidpf, voidpf) { return 0; }
  static int TestError(voidpf, voidpf) { return 0; }
};

// The members of the archive `bytes`, each read whole and inflated, its
// CRC-32 checked by minizip's close; false when any member could not be
// read so, or the archive could not be opened.
bool ReadMembers(const std::vector<char>& bytes, std::set<Member>* members) {
  MemoryArchive memory{&bytes, 0};
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &MemoryArchive::Open;
  functions.zread_file = &MemoryArchive::Read;
  functions.zwrite_file = &MemoryArchive::Write;
  functions.ztell64_file = &MemoryArchive::Tell;
  functions.zseek64_file = &MemoryArchive::Seek;
  functions.zclose_file = &MemoryArchive::Close;
  functions.zerror_file = &MemoryArchive::TestError;
  functions.opaque = &memory;
  unzFile zip = unzOpen2_64("archive", &functions);
  if (zip == nullptr) return false;
  unz_global_info64 global{};
  bool whole = unzGetGlobalInfo64(zip, &global) == UNZ_OK;
  std::uint64_t read = 0;
  std::vector<char> buffer(65536);
  int at = unzGoToFirstFile(zip);
  for (; whole && at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      whole = false;
      break;
    }
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size() + 1),
                                nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      whole = false;
      break;
    }
    std::uint64_t size = 0;
    int got = 0;
    while ((got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) >
           0) {
      size += static_cast<std::uint64_t>(got);
    }
    // The close compares the CRC-32 of what was inflated with the member's.
    const bool checked = unzCloseCurrentFile(zip) == UNZ_OK && got == 0;
    if (!checked || size != info.uncompressed_size) {
      whole = false;
      break;
    }
    members->insert({name, size, static_cast<std::uint32_t>(info.crc)});
    ++read;
  }
  unzClose(zip);
  return whole && at == UNZ_END_OF_LIST_OF_FILE && read == global.number_entry;
}

// Whether `name` is a kept archive's: kKeptArchivePrefix, and
// kKeptArchiveExtension at its end.
bool IsKeptArchiveName(const std::wstring& name) {
  static const std::wstring prefix = CharsToWide(kKeptArchivePrefix);
  static const std::wstring extension = CharsToWide(kKeptArchiveExtension);
  return name.size() > prefix.size() + extension.size() && name.starts_with(prefix) &&
         name.ends_with(extension);
}

}  // namespace

void RemoveCopiedKeptArchives(platform::Directory& folder, const std::string& log_dir) {
  std::vector<std::wstring> kept;
  if (!folder.RestartListing().ok()) return;
  platform::FindDataW entry;
  while (folder.Next(&entry)) {
    if (entry.IsRegularFile() && IsKeptArchiveName(entry.name)) kept.push_back(entry.name);
  }
  folder.CloseListing();
  if (kept.empty()) return;
  std::sort(kept.begin(), kept.end());
  // Every archive of the folder, read: its members, and its stamp as read.
  struct Read {
    std::wstring name;
    platform::FileStamp stamp;
    std::set<Member> members;
    bool whole = false;
  };
  std::vector<Read> archives;
  std::vector<std::wstring> names = kept;
  names.push_back(ArchiveName());
  for (const std::wstring& name : names) {
    Read archive{name, {}, {}, false};
    std::unique_ptr<platform::ReadableFile> file;
    if (!folder.OpenChildForRead(name, &file).ok() || file->Size() > kLargestCheckedArchive)
      continue;
    std::vector<char> bytes(static_cast<std::size_t>(file->Size()));
    const bool all = file->Read(bytes.data(), bytes.size()) == bytes.size();
    archive.stamp = file->Stamp();
    archive.whole = all && ReadMembers(bytes, &archive.members);
    archives.push_back(std::move(archive));
  }
  // A kept archive goes when each of its members is in an archive that
  // stays; one that went is no other's copy any more.
  std::vector<bool> gone(archives.size(), false);
  for (std::size_t k = 0; k < archives.size(); ++k) {
    const Read& archive = archives[k];
    if (archive.name == ArchiveName() || !archive.whole || archive.members.empty()) continue;
    const bool copied =
        std::all_of(archive.members.begin(), archive.members.end(), [&](const Member& member) {
          for (std::size_t other = 0; other < archives.size(); ++other) {
            if (other != k && !gone[other] && archives[other].members.count(member) != 0) {
              return true;
            }
          }
          return false;
        });
    if (!copied) continue;
    platform::FileStamps one;
    one.Insert(archive.stamp);
    // Only the file that was read, unchanged since.
    if (!folder.RemoveChildFileIfArchived(archive.name, one).ok()) continue;
    gone[k] = true;
    AMBREL_LOG_ERROR(log::kAmbrelSource, "RemoveCopiedKeptArchives",
                     "a kept archive whose every member is in another archive was removed: ",
                     log_dir, "\\", platform::CurrentEnv().NarrowName(archive.name));
  }
  if (std::find(gone.begin(), gone.end(), true) != gone.end()) folder.Sync(nullptr);
}

bool IsArchive(platform::ReadableFile& file, bool* unread) {
  if (unread != nullptr) *unread = false;
  FileArchive archive{&file, 0, !file.Seek(0)};
  if (archive.failed) {
    if (unread != nullptr) *unread = true;
    return false;
  }
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &FileArchive::Open;
  functions.zread_file = &FileArchive::Read;
  functions.zwrite_file = &FileArchive::Write;
  functions.ztell64_file = &FileArchive::Tell;
  functions.zseek64_file = &FileArchive::Seek;
  functions.zclose_file = &FileArchive::Close;
  functions.zerror_file = &FileArchive::TestError;
  functions.opaque = &archive;
  unzFile zip = unzOpen2_64("archive", &functions);
  if (zip == nullptr) {
    if (unread != nullptr) *unread = archive.failed;
    return false;
  }
  unz_global_info64 global{};
  bool listed = unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry > 0 &&
                unzGoToFirstFile(zip) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK;
  if (listed) listed = unzCloseCurrentFile(zip) == UNZ_OK;
  unzClose(zip);
  if (unread != nullptr) *unread = archive.failed;
  return listed && !archive.failed;
}

bool IsArchiveTemporary(const std::string& name, const std::string& own_name) {
  return IsTemporaryOf<char>(name, own_name);
}

bool SameContent(const platform::FileStamp& a, const platform::FileStamp& b) {
  return a.id() == b.id() && a.size == b.size && a.last_write == b.last_write;
}

std::string ArchiveTemporary::PathOf(const std::wstring& name) const {
  return folder_path_ + "\\" + platform::CurrentEnv().NarrowName(name);
}

ArchiveTemporary::~ArchiveTemporary() {
  file_.reset();
  if (created_ && !committed_) folder_.RemoveChildUnlessHeld(temporary_);
}

void ArchiveTemporary::RemoveLeftovers() {
  if (!folder_.RestartListing().ok()) return;
  platform::FindDataW entry;
  while (folder_.Next(&entry)) {
    if (!entry.IsDirectory() && IsTemporaryOf<wchar_t>(entry.name, name_)) {
      folder_.RemoveChildUnlessHeld(entry.name);
    }
  }
}

platform::WritableFile* ArchiveTemporary::Create() {
  if (name_.empty()) return nullptr;
  std::random_device random;
  for (int attempt = 0; attempt < kTemporaryAttempts && file_ == nullptr; ++attempt) {
    temporary_ = TemporaryName(name_, random);
    const platform::Status status = folder_.CreateChild(temporary_, &file_);
    if (!status.ok()) failure_ = status;
  }
  created_ = file_ != nullptr;
  if (created_) failure_ = platform::Status();
  return file_.get();
}

bool ArchiveTemporary::Failed(const platform::Status& status) {
  if (failure_.ok()) failure_ = status;
  return false;
}

bool ArchiveTemporary::Commit(const std::optional<platform::FileStamp>& replaceable) {
  if (file_ == nullptr) return false;
  // The bytes reach the disk before the name does, and the name before the
  // caller goes on: otherwise a crash could leave the target empty, or the
  // earlier one, while what it was made from is gone.
  // The temporary stays open, and so held against other runs' sweeps,
  // until it has its place.
  const platform::Status sync = file_->Sync();
  const bool synced = sync.ok();
  if (!synced) failure_ = sync;
  // The identity that the host is told, from the file this run wrote, its
  // bytes all written; before the rename, which Wine's answer for the
  // volume does not survive.
  if (synced) file_->Stamp(&written_);
  const bool placed = synced && Place(replaceable);
  if (file_ != nullptr) CloseFile();
  return placed;
}

bool ArchiveTemporary::CloseFile() {
  const platform::Status closed = file_->Close();
  if (!closed.ok()) Failed(closed);
  file_.reset();
  return closed.ok();
}

bool ArchiveTemporary::Place(const std::optional<platform::FileStamp>& replaceable) {
  // What went aside in every round: an archive that took the name meanwhile
  // goes aside too, and none of them goes before the new one has its place.
  std::vector<Aside> asides;
  const auto fail = [&](const platform::Status& status) {
    Drop(asides, std::nullopt);
    return status.ok() ? false : Failed(status);
  };
  for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
    Aside aside;
    const platform::Status displaced = MoveAside(&aside);
    if (!aside.displaced.kept.empty()) asides.push_back(aside);
    if (!displaced.ok()) return fail(displaced);
    const platform::Status renamed = folder_.RenameChild(temporary_, name_);
    if (renamed.kind() == platform::Status::Kind::kExists) continue;
    if (!renamed.ok()) return fail(renamed);
    committed_ = true;
    const platform::Status folder_synced = folder_.Sync(nullptr);
    if (!folder_synced.ok()) return fail(folder_synced);
    // Under its own name now, it needs no hold; a close that failed counts
    // as a failed archive, which replaces nothing.
    if (!CloseFile()) return fail(platform::Status());
    Drop(asides, replaceable);
    return true;
  }
  return fail(
      platform::Status(platform::Status::Kind::kExists, "", "renaming", PathOf(temporary_)));
}

platform::Status ArchiveTemporary::MoveAside(Aside* aside) {
  *aside = Aside{};
  const platform::Status displaced = Displace(folder_, name_, names_, &aside->displaced);
  if (!displaced.ok()) return displaced;
  using What = Displaced::What;
  // A folder under the archive's name is no archive: it stays where it is,
  // and the new archive cannot take its place.
  if (aside->displaced.what == What::kFolder) {
    return platform::Status(platform::Status::Kind::kExists, "", "replacing", PathOf(name_));
  }
  if (aside->displaced.what == What::kNoData) {
    AMBREL_LOG_ERROR(
        log::kZipHelperSource, "ArchiveTemporary::Commit",
        "a link or device at the archive's name holds no logs; removed: ", PathOf(name_));
  }
  if (aside->displaced.kept.empty()) return platform::Status();
  platform::FindDataW now;
  aside->identified =
      (aside->displaced.what == What::kArchive || aside->displaced.what == What::kNotArchive) &&
      folder_.ExamineChild(aside->displaced.kept, &now, &aside->moved).ok() &&
      now.IsRegularFile() && SameContent(aside->displaced.before, aside->moved);
  return platform::Status();
}

void ArchiveTemporary::Drop(const std::vector<Aside>& asides,
                            const std::optional<platform::FileStamp>& replaceable) {
  for (const Aside& aside : asides) {
    const std::wstring& name = aside.displaced.kept;
    // Only an archive goes as the one this run saw; any other file stays.
    const bool archive = aside.displaced.what == Displaced::What::kArchive;
    const bool seen = archive && aside.identified && replaceable &&
                      SameContent(aside.displaced.before, *replaceable);
    platform::Status removed;
    if (seen) {
      platform::FileStamps one;
      one.Insert(aside.moved);
      removed = folder_.RemoveChildFileIfArchived(name, one);
      if (removed.ok()) continue;
    }
    kept_.push_back(name);
    kept_why_.push_back(seen      ? AMBREL_KEPT_NOT_DELETED
                        : archive ? AMBREL_KEPT_ONLY_COPY
                                  : AMBREL_KEPT_NOT_AN_ARCHIVE);
    if (!archive) {
      AMBREL_LOG_ERROR(log::kZipHelperSource, "ArchiveTemporary::Commit", kNotAnArchiveWords,
                       PathOf(name));
    } else if (seen) {
      // The archive this run saw, which it could replace, but which the
      // system would not let go.
      platform::FindDataW now;
      const bool read_only = folder_.ExamineChild(name, &now, nullptr).ok() &&
                             (now.attributes & platform::kAttrReadOnly) != 0;
      AMBREL_LOG_ERROR(log::kZipHelperSource, "ArchiveTemporary::Commit",
                       "the earlier archive could not be deleted (",
                       read_only ? std::string("it is read-only") : removed.ToString(),
                       "); kept as ", PathOf(name));
    } else {
      AMBREL_LOG_ERROR(log::kZipHelperSource, "ArchiveTemporary::Commit",
                       "the archive in place may hold the only copy of logs; kept as ",
                       PathOf(name));
    }
  }
}

bool WriteArchive(ZipHelper& zip, platform::Directory& folder, const std::string& folder_path,
                  const std::wstring& wide_folder_path, const std::wstring& name,
                  const std::optional<platform::FileStamp>& replaceable, KeptNames& names,
                  bool* whole, platform::FileStamps* archived, std::vector<std::wstring>* kept) {
  if (whole != nullptr) *whole = false;
  if (archived != nullptr) archived->clear();
  if (kept != nullptr) kept->clear();
  if (!zip.HasFiles()) return false;
  const std::string target = folder_path + "\\" + platform::CurrentEnv().NarrowName(name);
  // A folder at the archive's name is no archive, and nothing takes its
  // place: the archive cannot be made.
  platform::FindDataW found;
  if (folder.ExamineChild(name, &found, nullptr).ok() && found.IsDirectory() &&
      !found.IsDirectoryLink()) {
    ZipHelper::LogNotOpened(
        target, platform::Status(platform::Status::Kind::kExists, "a folder", "creating", target));
    return false;
  }
  ArchiveTemporary temporary(folder, folder_path, name, names);
  temporary.RemoveLeftovers();
  platform::WritableFile* file = temporary.Create();
  if (file == nullptr) {
    ZipHelper::LogNotOpened(target, temporary.failure());
    return false;
  }
  ZipHelper::Written written;
  if (!zip.Write(*file, target, &written)) return false;
  events::Stage(AMBREL_STAGE_SYNC);
  const bool committed = temporary.Commit(replaceable);
  for (std::size_t i = 0; i < temporary.kept().size(); ++i) {
    events::KeptArchive(folder_path + "\\" + platform::CurrentEnv().NarrowName(temporary.kept()[i]),
                        temporary.kept_why()[i]);
  }
  if (kept != nullptr) *kept = temporary.kept();
  if (!committed) {
    ZipHelper::LogNotCommitted(target, temporary.failure());
    return false;
  }
  events::ArchiveCommitted(wide_folder_path + L"\\" + name, written.members, temporary.written());
  if (whole != nullptr) *whole = written.whole;
  if (archived != nullptr) *archived = std::move(written.archived);
  return true;
}

// The writer's by-path entry point: the archive's folder opened by its
// path, and then the one commit.
bool ZipHelper::ToZip(const char* archive, bool* whole, ArchivedFiles* archived) {
  if (whole != nullptr) *whole = false;
  if (archived != nullptr) archived->clear();
  kept_.clear();
  if (!HasFiles()) return false;
  const std::string target = archive != nullptr ? archive : "";
  std::unique_ptr<platform::Directory> folder;
  std::wstring name;
  const platform::Status opened = platform::OpenParent(CharsToWide(target.c_str()), &folder, &name);
  if (!opened.ok()) {
    LogNotOpened(target, opened);
    return false;
  }
  const std::size_t last = target.find_last_of("\\/");
  const std::string folder_path = last == std::string::npos ? "." : target.substr(0, last);
  // The file in place now is the one this writer replaces.
  platform::FindDataW found;
  platform::FileStamp stamp;
  std::optional<platform::FileStamp> replaceable;
  if (folder->ExamineChild(name, &found, &stamp).ok() && found.IsRegularFile()) {
    replaceable = stamp;
  }
  KeptNames names;
  return WriteArchive(*this, *folder, folder_path, CharsToWide(folder_path.c_str()), name,
                      replaceable, names, whole, archived, &kept_);
}

}  // namespace ambrel
