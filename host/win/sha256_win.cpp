// The system's CNG provider of SHA-256 (BCrypt).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "sha256.h"

namespace host {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Set by the first call that fails and by HexDigest; from then on Update skips its data and
  // HexDigest returns an empty string.
  bool failed = false;

  // The hash goes before the provider it was created from; either handle is null if the
  // constructor failed early.
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->failed =
      !Succeeded(
          ::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !Succeeded(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::Update(const char* data, std::size_t n) {
  while (!state_->failed && n > 0) {
    // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB is hashed as 1, 1 and 0.5.
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    state_->failed = !Succeeded(
        ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0));
    data += part;
    n -= part;
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[32];
  if (state_->failed || !Succeeded(::BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
    return {};
  }
  state_->failed = true;  // a hash object is finished once
  return Hex(digest, sizeof digest);
}

}  // namespace host
