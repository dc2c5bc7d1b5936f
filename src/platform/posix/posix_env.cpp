// Paths, times and the executable on POSIX.

#include "posix/posix_env.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "common/wide_text.h"

namespace platform {

Env& DefaultEnv() {
  // Never destroyed: the library may be called until the process ends.
  static posix::PosixEnv* const env = new posix::PosixEnv();
  return *env;
}

namespace posix {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int* year, unsigned* month, unsigned* day) {
  // Counts from 0000-03-01 instead, so that a leap day ends its year. Day 0 becomes 719468: era 4,
  // day 135080 of it, year 369 of it, day 306 from March, hence 1970-01-01.
  days += 719468;
  // An era is 400 years, 146097 days. Division truncates toward zero, so negative days are lowered
  // first: -1 must give era -1, not 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them in a row take 153 days; 10 and 11 are January
  // and February of the next civil year.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

// The length stays the same. A backslash that belongs to a real file name would turn into a
// separator here, which is why ToLibraryPath refuses such names.
std::string SystemPath(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string SystemPath(const std::wstring& path) { return SystemPath(NarrowName(path)); }

// Names from a listing come back through NarrowName to be opened or deleted, so both conversions
// must treat invalid input in the same mode.
std::wstring WideName(const std::string& name) {
  return wide_text::FromUtf8<wchar_t>(name, wide_text::Invalid::kEscape);
}

std::string NarrowName(const std::wstring& name) {
  return wide_text::ToUtf8<wchar_t>(name, wide_text::Invalid::kEscape);
}

FileTime ToFileTime(const struct timespec& ts) {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kEpochDifference;
  // Times before 1601 have no file time and become 0. Otherwise 1 s and 250 ns after 1970 gives
  // 116444736010000002, the last 50 ns being cut.
  if (seconds < 0) return 0;
  return static_cast<FileTime>(seconds) * kTicksPerSecond + static_cast<FileTime>(ts.tv_nsec / 100);
}

namespace {

template <class Char>
void FillFindData(const struct stat& link_stat, const struct stat* target_stat,
                  BasicFindData<Char>* data) {
  std::uint32_t attributes = 0;
  const bool is_link = S_ISLNK(link_stat.st_mode);
  // The target only decides whether a link counts as a directory. Time, size and the read-only bit
  // come from the entry itself, so a link to a read-only file is not read-only, and its size is 0.
  const struct stat& shown = (is_link && target_stat != nullptr) ? *target_stat : link_stat;
  if (is_link) attributes |= kAttrReparsePoint;
  if (S_ISDIR(shown.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISREG(link_stat.st_mode)) {
    if ((link_stat.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  } else if (!is_link) {
    attributes |= kAttrDevice;  // a FIFO, socket or device node
  }
  if (attributes == 0) attributes = kAttrNormal;
  data->attributes = attributes;
  data->last_write = ToFileTime(link_stat.st_mtim);
  data->size = S_ISREG(link_stat.st_mode) ? static_cast<std::uint64_t>(link_stat.st_size) : 0;
}

}  // namespace

// Fails, leaving *data alone, only when the entry itself cannot be examined. A link whose target
// is missing still succeeds, as a link without the directory attribute. The name is left for the
// caller to fill in.
template <class Char>
bool ExamineEntry(int dir_fd, const char* name, BasicFindData<Char>* data) {
  struct stat link_stat{};
  if (::fstatat(dir_fd, name, &link_stat, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat target_stat{};
  const bool has_target =
      S_ISLNK(link_stat.st_mode) && ::fstatat(dir_fd, name, &target_stat, 0) == 0;
  FillFindData(link_stat, has_target ? &target_stat : nullptr, data);
  return true;
}

template bool ExamineEntry<char>(int, const char*, FindData*);
template bool ExamineEntry<wchar_t>(int, const char*, FindDataW*);

namespace {

// An entry as the listing's own type shows it, without time or size.
template <class Char>
void ShowAsListed(const ListedEntry& entry, BasicFindData<Char>* data) {
  switch (entry.type) {
    case DT_DIR:
      data->attributes = kAttrDirectory;
      break;
    case DT_LNK:
      data->attributes = kAttrReparsePoint;
      break;
    case DT_REG:
    // With no type from the listing and no successful lookup, the entry passes for an ordinary
    // file.
    case DT_UNKNOWN:
      data->attributes = kAttrNormal;
      break;
    default:
      data->attributes = kAttrDevice;
      break;
  }
  data->last_write = 0;
  data->size = 0;
}

}  // namespace

template <class Char>
void ExamineListedEntry(int dir_fd, const ListedEntry& entry, BasicFindData<Char>* data) {
  // An entry that vanished or cannot be examined since it was listed is still reported, by its
  // listed type.
  if (!ExamineEntry(dir_fd, entry.name, data)) ShowAsListed(entry, data);
}

template void ExamineListedEntry<char>(int, const ListedEntry&, FindData*);
template void ExamineListedEntry<wchar_t>(int, const ListedEntry&, FindDataW*);

template <class Char>
void KindOfListedEntry(int dir_fd, const ListedEntry& entry, BasicFindData<Char>* data) {
  // A link needs a lookup to tell whether it leads to a directory, and an unknown type needs one
  // to be known at all. The other types save that call, at the price of no time, size or read-only
  // bit.
  if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
    ExamineListedEntry(dir_fd, entry, data);
  } else {
    ShowAsListed(entry, data);
  }
}

template void KindOfListedEntry<char>(int, const ListedEntry&, FindData*);
template void KindOfListedEntry<wchar_t>(int, const ListedEntry&, FindDataW*);

namespace {

// Whether `path` has a component "." or "..", the only ones that the
// canonical form changes.
bool HasDotComponent(const std::string& path) {
  for (std::size_t at = path.find('.'); at != std::string::npos; at = path.find('.', at + 1)) {
    // A component can start at the beginning, after a separator, or right after a drive as in
    // "C:..". The dot in "a.txt" is skipped here, while ".hidden" and "..." fail the test of the
    // end below.
    if (at > 0 && !IsSeparator(path[at - 1]) && !(at == 2 && path[1] == ':')) continue;
    std::size_t end = at + 1;
    if (end < path.size() && path[end] == '.') ++end;
    if (end == path.size() || IsSeparator(path[end])) return true;
  }
  return false;
}

}  // namespace

bool PosixEnv::CanonicalizePath(const std::string& path, std::string* out) {
  if (!HasDotComponent(path)) {
    if (path.size() > MaxPath()) return false;
    *out = path;
    return true;
  }
  // The root: leading separators, or a drive ("C:") with its separator.
  std::size_t root = 0;
  if (path.size() >= 2 && path[1] == ':') root = 2;
  while (root < path.size() && IsSeparator(path[root])) ++root;

  // Components with the separator that followed each.
  std::vector<std::string> parts;
  std::size_t start = root;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string name = path.substr(start, end - start);
    const std::string separator = end < path.size() ? std::string(1, path[end]) : std::string();
    if (name == "..") {
      // Purely textual: "/a/./b/../c" gives "/a/c", even if b is a link. With nothing left to take
      // away, ".." drops out, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (name != "." && !(name.empty() && separator.empty())) {
      parts.push_back(name + separator);
    }
    start = end < path.size() ? end + 1 : end;
  }
  std::string result = path.substr(0, root);
  for (const std::string& part : parts) result += part;
  // The limit applies to the result, so a longer input that shrinks enough passes. On failure *out
  // keeps its value.
  if (result.size() > MaxPath()) return false;
  *out = result;
  return true;
}

std::size_t PosixEnv::MaxPath() const { return PATH_MAX; }

std::string PosixEnv::ExecutablePath() {
  std::vector<char> buffer(PATH_MAX, '\0');
  // readlink adds no terminating null, so its result gives the length.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::wstring PosixEnv::WideExecutablePath() { return WideName(ExecutablePath()); }

void* PosixEnv::ExecutableExport(const char* name) {
  // The executable itself, not whatever library of the process might bear
  // the name too.
  void* program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (program == nullptr) return nullptr;
  void* found = ::dlsym(program, name);
  ::dlclose(program);
  return found;
}

bool PosixEnv::ToLibraryPath(const std::string& system_path, std::string* library_path) {
  // The library's form would read a backslash as a separator, and so name
  // another file.
  if (system_path.find('\\') != std::string::npos) return false;
  *library_path = system_path;
  return true;
}

std::string PosixEnv::StripFileSpec(const std::string& path) {
  const std::size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return {};
  // The separator of a root stays: "/host" gives "/", "C:\Host.exe" "C:\".
  std::size_t root = 0;
  if (path.size() >= 2 && path[1] == ':') root = 2;
  if (last == root) return path.substr(0, last + 1);
  return path.substr(0, last);
}

bool PosixEnv::ToLocalFileTime(FileTime utc, FileTime* local) {
  // The offset is the one in force now, not at `utc`: a summer time converted in winter gets the
  // winter offset.
  const std::time_t now = std::time(nullptr);
  struct tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) return false;
  const std::int64_t offset = static_cast<std::int64_t>(parts.tm_gmtoff) * kTicksPerSecond;
  // West of Greenwich the offset is negative, and a time smaller than it would fall below zero.
  if (offset < 0 && utc < static_cast<FileTime>(-offset)) return false;
  *local = static_cast<FileTime>(static_cast<std::int64_t>(utc) + offset);
  return true;
}

bool PosixEnv::ToDosDateTime(FileTime time, std::uint16_t* date, std::uint16_t* dos_time) {
  const std::int64_t seconds = static_cast<std::int64_t>(time / kTicksPerSecond) - kEpochDifference;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Rounds down for times before 1970: one second before it is day -1, second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  // The year has seven bits, 0 to 127 from 1980. The time has five bits for seconds, so they are
  // halved: 12:34:57 packs as 12, 34 and 28, which is 25692.
  if (year < 1980 || year > 2107) return false;
  const auto hour = static_cast<unsigned>(rest / 3600);
  const auto minute = static_cast<unsigned>(rest / 60 % 60);
  const auto second = static_cast<unsigned>(rest % 60);
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  *dos_time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return true;
}

}  // namespace posix
}  // namespace platform
