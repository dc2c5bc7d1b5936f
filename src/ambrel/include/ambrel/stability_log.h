// What a host needs of the library: the export's name and type, and the
// result codes that its report carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// The export: a C name, no parameters, the compact JSON report by value.
inline constexpr char kStabilityLogExport[] = "StabilityLog";
using StabilityLogFunction = std::string (*)();

// Result codes of one collection ("errorCode" of the report).
inline constexpr std::uint32_t kResultDone = 0;
inline constexpr std::uint32_t kResultNotAgreed = 0x7000;
inline constexpr std::uint32_t kResultNotStarted = 0x7001;
inline constexpr std::uint32_t kResultArchiveFailed = 0x7002;

// Beside the archive in D\log: the marker that a removal of the log folder
// is under way (there from before the archive is put in place until the
// removal's last delete), and the name under which a collection keeps an
// archive that it must not replace: the prefix, the archive's last-write
// time in UTC ("20261225T075501Z"), when needed "-2", "-3"..., and the
// extension.
inline constexpr char kRemovalMarkerName[] = "Stabilitylog.removing";
inline constexpr char kKeptArchivePrefix[] = "Stabilitylog-";
inline constexpr char kKeptArchiveExtension[] = ".zip";

// When the notice could not be shown at all (its layout or language file is
// missing or broken), the report says kResultNotAgreed, and the library logs
// one line that names the file and the reason and ends with this.
inline constexpr char kNoticeNotShownLogEnding[] = "(ShowNoticeDialog)";

// The display language for the user's locale name: Chinese (China) for
// exactly "zh-CN" (letter case counts: "zh-cn" is not it), English for any
// other. The dialog and the host's texts follow the same rule.
inline const wchar_t* DisplayLanguage(std::wstring_view locale_name) {
  return locale_name == L"zh-CN" ? L"zh-CN" : L"en-US";
}

}  // namespace ambrel
