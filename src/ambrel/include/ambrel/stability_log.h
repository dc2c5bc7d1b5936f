// What a host needs of the library: the export's name and type, the result
// codes that its report carries, the names of the host folder's entries and
// the form of the archive's temporaries, and how the host may be told where
// a collection is. The library's own names stay in its sources; the texts of
// its log lines, which no host is to read, are in ambrel/log_text.h.
#pragma once

#include <cstddef>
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
// The log directory is no directory, or a link, before the script: nothing
// ran, nothing was archived or removed.
inline constexpr std::uint32_t kResultLogDirRefused = 0x7003;
// The name of 1.0.0, older than the lock of an account's collections, which
// needs no log directory.
[[deprecated("kResultLogDirRefused")]] inline constexpr std::uint32_t kResultNotLocked =
    kResultLogDirRefused;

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

}  // namespace ambrel
