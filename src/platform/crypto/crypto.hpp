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

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

// SHA-256 over data given in pieces.
class Sha256 : NonCopyable {
 public:
  Sha256();
  ~Sha256();

  void update(const void* data, std::size_t size);
  // The digest of everything given; the object is spent afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// MD5 over data given in pieces.
class Md5 : NonCopyable {
 public:
  Md5();
  ~Md5();

  void update(const void* data, std::size_t size);
  Md5Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-MD5 of `data` under `key` (RFC 2104).
Md5Digest hmac_md5(std::string_view key, std::string_view data);

}  // namespace crypto
