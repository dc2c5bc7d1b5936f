// Owners of the Windows handles that the layer uses: each closes its handle
// when it goes, with the call that its kind needs.
#pragma once

#include <windows.h>

#include <memory>

#include "common/registry_key_win.h"
#include "common/scoped_generic.h"

namespace platform::win {

// A handle that `Close` releases; INVALID_HANDLE_VALUE and null hold none.
template <BOOL(WINAPI* Close)(HANDLE)>
struct HandleTraits {
  static HANDLE InvalidValue() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static bool Free(HANDLE handle) { return Close(handle) != 0; }
};

// A kernel object: file, process (CloseHandle).
using UniqueHandle = common::ScopedGeneric<HANDLE, HandleTraits<&CloseHandle>>;
// A file search (FindClose).
using UniqueFindHandle = common::ScopedGeneric<HANDLE, HandleTraits<&FindClose>>;
// Memory that the system allocated for the caller (LocalFree): a security
// descriptor, a SID's text.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using UniqueLocal = std::unique_ptr<T, LocalFreeDeleter>;
// An open registry key (RegCloseKey).
using common::UniqueKey;

}  // namespace platform::win
