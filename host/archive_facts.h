// The committed archive as the host reads it back: the file that the
// library's event names, checked to be the very file that it committed,
// then its size, member count and SHA-256.
#pragma once

#include <optional>

#include "call_events.h"

namespace host {

// No facts, and why, when the file at the archive's path is not the
// committed one (another file took its place, or it is gone), or it cannot
// be opened or read whole.
ArchiveReadBack ReadArchiveFacts(const CommittedArchive& committed);

}  // namespace host
