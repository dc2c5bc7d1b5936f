// SHA-256 through a well-kept library of the system's: on Windows the
// system's own CNG (BCrypt), on Linux Debian's nettle.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace host {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const char* data, std::size_t n);
  // The digest of everything given, in lowercase hex; empty when the
  // system's library failed.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lowercase hex of `n` bytes.
std::string Hex(const unsigned char* bytes, std::size_t n);

}  // namespace host
