// nettle: a small, focused library of digests that Debian keeps
// (nettle-dev), which needs no global set-up, unlike libgcrypt, and is a
// fraction of OpenSSL's libcrypto.
#include <nettle/sha2.h>

#include "sha256.h"

namespace host {

struct Sha256::State {
  sha256_ctx context{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(const char* data, std::size_t n) {
  sha256_update(&state_->context, n, reinterpret_cast<const std::uint8_t*>(data));
}

std::string Sha256::HexDigest() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&state_->context, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

}  // namespace host
