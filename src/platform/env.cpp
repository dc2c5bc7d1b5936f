#include "platform/env.h"

#include <atomic>

#include "common/wide_text.h"

namespace platform {
namespace {
std::atomic<Env*> g_env_for_testing{nullptr};
}  // namespace

Env& CurrentEnv() {
  Env* env = g_env_for_testing.load();
  return env != nullptr ? *env : DefaultEnv();
}

void SetEnvForTesting(Env* env) { g_env_for_testing.store(env); }

Status Directory::OpenChildForReadUtf8(std::string_view name, std::unique_ptr<ReadableFile>* file) {
  return OpenChildForRead(wide_text::FromUtf8<wchar_t>(name, wide_text::Invalid::kEscape), file);
}

}  // namespace platform
