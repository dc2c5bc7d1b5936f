// Owners of the user-interface handles of the Win32 display: each releases
// its handle when it goes, with the call that its kind needs.
#pragma once

#include <windows.h>

#include <utility>

#include "common/scoped_generic.h"

namespace dui::win {

// A handle of type `T` that `Release` gives back; null is none.
template <class T, auto Release>
struct UiHandleTraits {
  static T InvalidValue() { return T{}; }
  static bool IsValid(T handle) { return handle != T{}; }
  static bool Free(T handle) {
    Release(handle);
    return true;
  }
};
template <class T, auto Release>
using UniqueUiHandle = common::ScopedGeneric<T, UiHandleTraits<T, Release>>;

inline void DeleteFont(HFONT font) { ::DeleteObject(font); }
inline void DeleteMemoryDc(HDC dc) { ::DeleteDC(dc); }
inline void DestroyOwnedWindow(HWND window) { ::DestroyWindow(window); }
inline void DeleteGlobalAtom(ATOM atom) { ::GlobalDeleteAtom(atom); }

// A font (CreateFontIndirectW).
using UniqueFont = UniqueUiHandle<HFONT, &DeleteFont>;
// A memory device context (CreateCompatibleDC).
using UniqueMemoryDc = UniqueUiHandle<HDC, &DeleteMemoryDc>;
// A window the display made (CreateWindowExW); its child windows go with it.
using UniqueWindow = UniqueUiHandle<HWND, &DestroyOwnedWindow>;
// A global atom (GlobalAddAtomW).
using UniqueGlobalAtom = UniqueUiHandle<ATOM, &DeleteGlobalAtom>;

// The activation context of a module's own manifest (the resource that the
// loader reads for a DLL, ISOLATIONAWARE_MANIFEST_RESOURCE_ID), active on
// this thread for the owner's life: windows made meanwhile get the classes
// that the manifest binds. It is deactivated and released on the thread
// that made it, in the order scopes end. Nothing is active when the module
// has no such manifest.
class ScopedManifestActivation {
 public:
  explicit ScopedManifestActivation(HMODULE module) {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.hModule = module;
    request.lpResourceName = MAKEINTRESOURCEW(2);  // ISOLATIONAWARE_MANIFEST_RESOURCE_ID
    context_ = ::CreateActCtxW(&request);
    if (context_ == INVALID_HANDLE_VALUE) return;
    active_ = ::ActivateActCtx(context_, &cookie_) != FALSE;
  }
  ~ScopedManifestActivation() {
    if (active_) ::DeactivateActCtx(0, cookie_);
    if (context_ != INVALID_HANDLE_VALUE) ::ReleaseActCtx(context_);
  }
  ScopedManifestActivation(const ScopedManifestActivation&) = delete;
  ScopedManifestActivation& operator=(const ScopedManifestActivation&) = delete;

  bool active() const { return active_; }

 private:
  HANDLE context_ = INVALID_HANDLE_VALUE;
  ULONG_PTR cookie_ = 0;
  bool active_ = false;
};

}  // namespace dui::win
