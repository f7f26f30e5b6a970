#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/base/non_copyable.hpp"

// The digests the installer needs: SHA-256 for the payload's integrity, MD5 and
// HMAC-MD5 for SNMPv3's user-based security. Nettle on POSIX, CNG on Windows.
namespace crypto {

// The algorithms, each with the size of its digest in bytes.
struct Sha256Algorithm {
  static constexpr std::size_t digest_size = 32;
};
struct Md5Algorithm {
  static constexpr std::size_t digest_size = 16;
};

// The digest of `Algorithm` over data given in pieces. The system's file
// defines it for the two algorithms above.
template <class Algorithm>
class Hash : NonCopyable {
 public:
  using Digest = std::array<std::uint8_t, Algorithm::digest_size>;

  Hash();
  ~Hash();

  void update(const void* data, std::size_t size);
  // The digest of everything given; the object is spent afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

using Sha256 = Hash<Sha256Algorithm>;
using Md5 = Hash<Md5Algorithm>;
using Sha256Digest = Sha256::Digest;
using Md5Digest = Md5::Digest;

// HMAC-MD5 of `data` under `key` (RFC 2104).
Md5Digest hmac_md5(std::string_view key, std::string_view data);

}  // namespace crypto
