// Owners of the user-interface handles of the Win32 display: each releases
// its handle when it goes, with the call that its kind needs.
#pragma once

#include <windows.h>

#include <utility>

namespace dui::win {

// A handle of type `T` that `Release` gives back; null is none.
template <class T, auto Release>
class UniqueUiHandle {
 public:
  UniqueUiHandle() = default;
  explicit UniqueUiHandle(T handle) : handle_(handle) {}
  ~UniqueUiHandle() { reset(); }
  UniqueUiHandle(UniqueUiHandle&& other) noexcept : handle_(std::exchange(other.handle_, T{})) {}
  UniqueUiHandle& operator=(UniqueUiHandle&& other) noexcept {
    reset(std::exchange(other.handle_, T{}));
    return *this;
  }
  UniqueUiHandle(const UniqueUiHandle&) = delete;
  UniqueUiHandle& operator=(const UniqueUiHandle&) = delete;

  T get() const { return handle_; }
  void reset(T handle = T{}) {
    if (handle_ != T{}) Release(handle_);
    handle_ = handle;
  }

 private:
  T handle_{};
};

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

}  // namespace dui::win
