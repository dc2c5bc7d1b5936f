// What a host needs of the library: the export's name and type, the result
// codes that its report carries, the names of the host folder's entries, and
// how the host may be told where a collection is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The export, for a host that links the library (-lAmbrel, Ambrel::Ambrel):
// a C name, no parameters, the compact JSON report by value, in the C++
// standard library that host and library share. A host that loads the
// library at run time looks up ambrel::kStabilityLogExport as an
// ambrel::StabilityLogFunction instead. A C name returning a class is what
// clang warns of; for this one declaration that is the point.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4190)
#endif
extern "C" std::string StabilityLog();
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif

namespace ambrel {

// The export's name and type, for a host that loads the library at run time
// (dlopen and dlsym, LoadLibraryW and GetProcAddress).
inline constexpr char kStabilityLogExport[] = "StabilityLog";
using StabilityLogFunction = std::string (*)();

// Result codes of one collection ("errorCode" of the report).
inline constexpr std::uint32_t kResultDone = 0;
inline constexpr std::uint32_t kResultNotAgreed = 0x7000;
inline constexpr std::uint32_t kResultNotStarted = 0x7001;
inline constexpr std::uint32_t kResultArchiveFailed = 0x7002;
// The log directory is no directory, or a link: nothing ran, nothing was
// archived or removed. (The name is older than the lock of an account's
// collections, which needs no log directory.)
inline constexpr std::uint32_t kResultNotLocked = 0x7003;

// The host folder's entries that a collection uses, relative to the host
// folder, with backslashes (the library's path form).
inline constexpr char kLogDirName[] = "log";
inline constexpr char kLogFolderName[] = "Stabilitylog";
inline constexpr char kArchiveName[] = "Stabilitylog.zip";
inline constexpr char kScriptPath[] = "res\\script\\StabilityLog\\Collectlogs.cmd";
// The archive is written beside itself under <archive>.<random hex>.tmp
// and renamed into place.
inline constexpr char kTemporarySuffix[] = ".tmp";
// Whether `name`, an entry of the log directory, has the form of a
// temporary of the archive whose name is `archive`: <archive>.<anything>.tmp,
// the fixed <archive>.tmp of older runs included.
template <class Char>
bool IsTemporaryOf(std::basic_string_view<Char> name, std::basic_string_view<Char> archive) {
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() < archive.size() + suffix || !name.starts_with(archive) ||
      name[archive.size()] != Char('.')) {
    return false;
  }
  for (std::size_t i = 0; i < suffix; ++i) {
    if (name[name.size() - suffix + i] != Char(kTemporarySuffix[i])) return false;
  }
  return true;
}

// Where a collection is, told to the host as each stage begins. The library
// looks the host's executable up for an export of this name and type and,
// when there is one, calls it on the collecting thread; the library's own
// exports stay as they are. Values are those of CollectionStage.
enum class CollectionStage : std::uint32_t {
  kLock = 1,     // waiting for another collection of this account to end
  kScript = 2,   // the collection script, from its start to its end
  kArchive = 3,  // the archive
  kRemoval = 4,  // the removal of what the archive holds
  kEnd = 5,      // the collection is over, whatever came of it
};
inline constexpr char kStageObserverExport[] = "AmbrelStageObserver";
using StageObserverFunction = void (*)(std::uint32_t stage);

// Beside the archive in D\log: the marker that a removal of the log folder
// is under way (there from before the archive is put in place until the
// removal's last delete), and the name under which a collection keeps an
// archive that it must not replace: the prefix, the archive's last-write
// time in UTC ("20261225T075501Z"), when needed "-2", "-3"..., and the
// extension.
inline constexpr char kRemovalMarkerName[] = "Stabilitylog.removing";
inline constexpr char kKeptArchivePrefix[] = "Stabilitylog-";
inline constexpr char kKeptArchiveExtension[] = ".zip";

// The texts of the library's log lines below stay as they are for the log
// file, but a host reads what a collection did from its events
// (ambrel/events.h), never from log text: rewording a line must break no
// host. The library itself builds with AMBREL_INTERNAL_LOG_TEXT.
#if defined(AMBREL_INTERNAL_LOG_TEXT)
#define AMBREL_LOG_TEXT_DEPRECATED
#else
#define AMBREL_LOG_TEXT_DEPRECATED \
  [[deprecated("read the library's events (ambrel/events.h), not its log lines")]]
#endif

// When the notice could not be shown at all (its layout or language file is
// missing or broken), the report says kResultNotAgreed, and the library logs
// one line that names the file and the reason and ends with this.
AMBREL_LOG_TEXT_DEPRECATED inline constexpr char kNoticeNotShownLogEnding[] = "(ShowNoticeDialog)";

// When the archive could not be written and the system told why, the
// library logs one line that begins with this and goes on with the reason
// ("disk full (ENOSPC) writing D:\tool\log\Stabilitylog.zip.1a2b.tmp"),
// followed by kArchiveReasonLogEnding.
AMBREL_LOG_TEXT_DEPRECATED inline constexpr char kArchiveReasonLogStart[] =
    "the archive cannot be written: ";
AMBREL_LOG_TEXT_DEPRECATED inline constexpr char kArchiveReasonLogEnding[] = "(ZipHelper::ToZip)";
// When files that went into the archive could not be deleted for a reason
// that the system told, the removal logs the first such reason once, in a
// line that begins with this and ends with kRemovalReasonLogEnding.
AMBREL_LOG_TEXT_DEPRECATED inline constexpr char kRemovalReasonLogStart[] =
    "archived files cannot be removed: ";
AMBREL_LOG_TEXT_DEPRECATED inline constexpr char kRemovalReasonLogEnding[] = "(RemoveDir)";

// The display language for the user's locale name: Chinese (China) for
// exactly "zh-CN" (letter case counts: "zh-cn" is not it), English for any
// other. The dialog and the host's texts follow the same rule.
inline const wchar_t* DisplayLanguage(std::wstring_view locale_name) {
  return locale_name == L"zh-CN" ? L"zh-CN" : L"en-US";
}

}  // namespace ambrel
