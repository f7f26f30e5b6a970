#include "platform/crypto/crypto.hpp"

#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>

namespace crypto {
namespace {

// Nettle's description of each algorithm: the size of its context and its
// functions, alike for every algorithm.
const nettle_hash& nettle_algorithm(Sha256Algorithm) { return nettle_sha256; }
const nettle_hash& nettle_algorithm(Md5Algorithm) { return nettle_md5; }

}  // namespace

template <class Algorithm>
struct Hash<Algorithm>::State {
  const nettle_hash& algorithm = nettle_algorithm(Algorithm{});
  // An array of bytes from new is aligned for any context of its size.
  std::unique_ptr<std::byte[]> context = std::make_unique<std::byte[]>(algorithm.context_size);
};

template <class Algorithm>
Hash<Algorithm>::Hash() : state_(std::make_unique<State>()) {
  state_->algorithm.init(state_->context.get());
}

template <class Algorithm>
Hash<Algorithm>::~Hash() = default;

template <class Algorithm>
void Hash<Algorithm>::update(const void* data, std::size_t size) {
  state_->algorithm.update(state_->context.get(), size, static_cast<const std::uint8_t*>(data));
}

template <class Algorithm>
typename Hash<Algorithm>::Digest Hash<Algorithm>::finish() {
  Digest digest;
  state_->algorithm.digest(state_->context.get(), digest.size(), digest.data());
  return digest;
}

template class Hash<Sha256Algorithm>;
template class Hash<Md5Algorithm>;

Md5Digest hmac_md5(std::string_view key, std::string_view data) {
  hmac_md5_ctx context;
  hmac_md5_set_key(&context, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_md5_update(&context, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  Md5Digest digest;
  hmac_md5_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace crypto
