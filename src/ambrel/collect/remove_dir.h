#pragma once

#include <string>

namespace ambrel {

// Deletes the directory with everything in it, depth first. A link to a
// directory is removed and never followed; a read-only file stays, and so
// do the directories above it.
void RemoveDir(std::wstring directory);

}  // namespace ambrel
