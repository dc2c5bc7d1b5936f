// The one forwarding base of the test directories that handle a plain and
// a held file's creation alike.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace ambrel::testing {

// A DirectoryWrapper whose CreateChild and CreateHeldChild both come to
// Create, told which of the two was asked for.
class CreatingDirectory : public platform::DirectoryWrapper {
 public:
  using DirectoryWrapper::DirectoryWrapper;

  platform::Status CreateChild(const std::wstring& name,
                               std::unique_ptr<platform::WritableFile>* file) final {
    return Create(name, file, false);
  }
  platform::Status CreateHeldChild(const std::wstring& name,
                                   std::unique_ptr<platform::WritableFile>* file) final {
    return Create(name, file, true);
  }

  // What the wrapper does for a creation, held when `held`; CreateInTarget
  // forwards it.
  virtual platform::Status Create(const std::wstring& name,
                                  std::unique_ptr<platform::WritableFile>* file, bool held) = 0;

 protected:
  platform::Status CreateInTarget(const std::wstring& name,
                                  std::unique_ptr<platform::WritableFile>* file, bool held) {
    return held ? target().CreateHeldChild(name, file) : target().CreateChild(name, file);
  }
};

}  // namespace ambrel::testing
