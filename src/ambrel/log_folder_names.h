// The names of the library's own entries in the log directory, beside the
// archive and its temporaries (whose form ambrel/stability_log.h gives
// hosts).
#pragma once

namespace ambrel {

// Beside the archive in D\log: the marker that a removal of the log folder
// is under way (there from before the archive is put in place until the
// removal's last delete), and the name under which a collection keeps an
// archive that it must not replace: the prefix, the archive's last-write
// time in UTC ("20261225T075501Z"), when needed "-2", "-3"..., and the
// extension.
inline constexpr char kRemovalMarkerName[] = "Stabilitylog.removing";
// A run's own marker of its removal: the prefix and 16 hexadecimal digits
// of its own, chosen at random (collect/commit.h); and the suffix of the
// record that a run found it left by a run that ended and could not
// remove it.
inline constexpr char kRunMarkerPrefix[] = "Stabilitylog.removing-";
inline constexpr char kHandledMarkerSuffix[] = ".handled";
inline constexpr char kKeptArchivePrefix[] = "Stabilitylog-";
inline constexpr char kKeptArchiveExtension[] = ".zip";
// The extension of a file kept from the archive's name that is no archive.
inline constexpr char kKeptFileExtension[] = ".bin";

}  // namespace ambrel
