// The export StabilityLog: consent, the collection script, the archive, the
// removal of the log folder, and the report.

#include <cstdint>
#include <string>

#include "ambrel/collect/stability_log.h"

#include "ambrel/collect/exe_dir.h"
#include "ambrel/collect/remove_dir.h"
#include "ambrel/collect/report.h"
#include "ambrel/collect/run_exe.h"
#include "ambrel/imported/suite.h"
#include "ambrel/ui/notice_ui.h"
#include "ambrel/zip/ziphelper.h"

namespace ambrel {
namespace {

// Runs the script and archives what it left; the user has agreed.
std::uint32_t Collect() {
  ZipHelper zip;
  const std::string dir = GetExeDir();
  // Without the executable's directory every path would name the root of
  // the file system: run nothing, remove nothing.
  if (dir.empty()) return kResultNotStarted;
  const std::string script = dir + "\\res\\script\\StabilityLog\\Collectlogs.cmd";
  const std::string argument = ".\\log";
  if (!StartRunExe(script, argument)) return kResultNotStarted;

  const std::string archive = dir + "\\log\\Stabilitylog.zip";
  const std::string folder = dir + "\\log\\Stabilitylog";
  {
    const std::string base = dir + "\\log\\";
    zip.AddDir(folder.c_str(), base.c_str());
  }
  bool whole = false;
  const bool written = zip.ToZip(archive.c_str(), &whole);
  if (!zip.files().empty() && !written) return kResultArchiveFailed;
  // The folder goes only once everything in it is safe in the archive.
  if (zip.files().empty() || whole) RemoveDir(CharsToWide(folder.c_str()));
  return kResultDone;
}

}  // namespace

std::string RunStabilityLog() {
  Report report;
  InitUiResources();
  std::uint32_t result = kResultNotAgreed;
  if (ShowNoticeDialog("StabilityLog") == 1) result = Collect();
  return report.Complete(result);
}

}  // namespace ambrel
