// PLACEHOLDER: replaced by the directory removal.
#include "ambrel/collect/remove_dir.h"
namespace ambrel {
void RemoveDir(std::wstring) {}
}  // namespace ambrel
