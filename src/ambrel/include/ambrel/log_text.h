// The texts of some of the library's log lines, as 1.0.0 named them for
// hosts. Deprecated: a host reads what a collection did from its events
// (ambrel/events.h) and its report, never from log text.
#pragma once

namespace ambrel {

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

}  // namespace ambrel
