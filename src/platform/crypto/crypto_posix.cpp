#include "platform/crypto/crypto.hpp"

#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

namespace crypto {

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  sha256_update(&state_->context, size, static_cast<const std::uint8_t*>(data));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  sha256_digest(&state_->context, digest.size(), digest.data());
  return digest;
}

struct Md5::State {
  md5_ctx context;
};

Md5::Md5() : state_(std::make_unique<State>()) { md5_init(&state_->context); }
Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t size) {
  md5_update(&state_->context, size, static_cast<const std::uint8_t*>(data));
}

Md5Digest Md5::finish() {
  Md5Digest digest;
  md5_digest(&state_->context, digest.size(), digest.data());
  return digest;
}

Md5Digest hmac_md5(std::string_view key, std::string_view data) {
  hmac_md5_ctx context;
  hmac_md5_set_key(&context, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_md5_update(&context, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  Md5Digest digest;
  hmac_md5_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace crypto
