/*
 * Picks the Env on each call from one atomic override.
 */
#include "platform/env.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<Env*> g_env_for_testing{nullptr};
}  // namespace

Env& CurrentEnv() {
  // Loaded once, so check and dereference use the same pointer.
  Env* env = g_env_for_testing.load();
  return env != nullptr ? *env : DefaultEnv();
}

void SetEnvForTesting(Env* env) { g_env_for_testing.store(env); }

}  // namespace platform
