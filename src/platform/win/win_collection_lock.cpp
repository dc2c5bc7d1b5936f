// The lock of one account's collections in one host folder on Windows: a
// mutex of the logon session's own namespace (Local\), named by the host
// folder's volume and file index, so that it needs nothing in or below the
// host folder. One that exists already is waited for only when this
// account's token owns it: a mutex that another account made under the
// name is never waited for, and the collection goes on without the lock.
// A mutex is released when its holder ends, however it ends.

#include <aclapi.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "win/unique_handle.h"
#include "win/win_env.h"

namespace platform::win {
namespace {

class CollectionLock final : public FileLock {
 public:
  explicit CollectionLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  ~CollectionLock() override { ::ReleaseMutex(mutex_.get()); }
  CollectionLock(const CollectionLock&) = delete;
  CollectionLock& operator=(const CollectionLock&) = delete;

 private:
  UniqueHandle mutex_;  // closed after the release
};

// The owner that this process's token gives the objects it makes.
std::vector<BYTE> OwnerOfThisToken() {
  HANDLE raw = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) return {};
  const UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), ::TokenOwner, nullptr, 0, &size);
  std::vector<BYTE> owner(size);
  if (size == 0 ||
      ::GetTokenInformation(token.get(), ::TokenOwner, owner.data(), size, &size) == 0) {
    return {};
  }
  return owner;
}

// True when `object` is owned by the owner of this process's token. Windows
// gives every object it makes an owner; Wine gives none, and an object
// without one counts as this account's.
bool OwnedByThisAccount(HANDLE object) {
  const std::vector<BYTE> mine = OwnerOfThisToken();
  if (mine.empty()) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const UniqueLocal<void> held(descriptor);
  return owner == nullptr ||
         ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(mine.data())->Owner) != 0;
}

}  // namespace

Status WinEnv::LockCollection(const Directory& host_dir, const std::function<void()>& waiting,
                              std::unique_ptr<FileLock>* lock) {
  lock->reset();
  // The host folder that the collection holds open, by its identity.
  const FileId host = host_dir.Id();
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\AmbrelCollectionLock-%08lx-%016llx",
                static_cast<unsigned long>(host.volume),
                static_cast<unsigned long long>(host.index));
  char narrow[64];
  std::snprintf(narrow, sizeof narrow, "%ls", name);
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name));
  if (!mutex.valid()) {
    // An object of another kind under the name, or one this account may not
    // open: another account's.
    return WindowsStatus(::GetLastError(), "opening the mutex", narrow);
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !OwnedByThisAccount(mutex.get())) {
    return Status(Status::Kind::kPermissionDenied, "another owner", "opening the mutex", narrow);
  }
  DWORD waited = ::WaitForSingleObject(mutex.get(), 0);
  if (waited == WAIT_TIMEOUT) {
    if (waiting) waiting();
    waited = ::WaitForSingleObject(mutex.get(), INFINITE);
  }
  // An abandoned mutex is held all the same: its holder ended.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    return WindowsStatus(::GetLastError(), "waiting for the mutex", narrow);
  }
  *lock = std::make_unique<CollectionLock>(std::move(mutex));
  return Status();
}

}  // namespace platform::win
