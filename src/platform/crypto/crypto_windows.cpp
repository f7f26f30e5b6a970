#include "platform/crypto/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#include "platform/base/failure.hpp"
#include "platform/base/io_piece.hpp"
#include "platform/base/unique_handle.hpp"

namespace crypto {
namespace {

// What a failed CNG call answered, as an error code.
std::error_code cng_error(NTSTATUS status) {
  return status < 0 ? std::error_code(static_cast<int>(status), std::system_category()) : std::error_code();
}

// What a CNG algorithm provider is and how it is closed.
struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle invalid() { return nullptr; }
  static bool valid(Handle algorithm) { return algorithm != nullptr; }
  static std::error_code close(Handle algorithm) { return cng_error(::BCryptCloseAlgorithmProvider(algorithm, 0)); }
};

// What a CNG hash object is and how it is destroyed.
struct HashObjectTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle invalid() { return nullptr; }
  static bool valid(Handle hash) { return hash != nullptr; }
  static std::error_code close(Handle hash) { return cng_error(::BCryptDestroyHash(hash)); }
};

// Whether a hash is a plain digest or an HMAC under a key.
enum class Keying { none, hmac };

// A CNG hash object of one algorithm.
class CngHash {
 public:
  explicit CngHash(const wchar_t* algorithm_name, Keying keying = Keying::none, std::string_view key = {}) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    check(::BCryptOpenAlgorithmProvider(&algorithm, algorithm_name, nullptr,
                                        keying == Keying::hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0));
    algorithm_ = UniqueHandle<AlgorithmTraits>(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    check(::BCryptCreateHash(algorithm_.get(), &hash, nullptr, 0,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                             static_cast<ULONG>(key.size()), 0));
    hash_ = UniqueHandle<HashObjectTraits>(hash);
  }

  void update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const UCHAR*>(data);
    // BCryptHashData takes a ULONG length: feed very large pieces in parts.
    while (size > 0) {
      ULONG piece = io_piece(size);
      check(::BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes), piece, 0));
      bytes += piece;
      size -= piece;
    }
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> digest;
    check(::BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
  }

 private:
  static void check(NTSTATUS status) {
    if (auto error = cng_error(status)) throw Failure("não foi possível calcular o resumo criptográfico", "CNG", error);
  }

  // Declared in this order, the hash object goes before its provider.
  UniqueHandle<AlgorithmTraits> algorithm_;
  UniqueHandle<HashObjectTraits> hash_;
};

// CNG's name of each algorithm.
const wchar_t* cng_algorithm(Sha256Algorithm) { return BCRYPT_SHA256_ALGORITHM; }
const wchar_t* cng_algorithm(Md5Algorithm) { return BCRYPT_MD5_ALGORITHM; }

}  // namespace

template <class Algorithm>
struct Hash<Algorithm>::State {
  CngHash hash{cng_algorithm(Algorithm{})};
};

template <class Algorithm>
Hash<Algorithm>::Hash() : state_(std::make_unique<State>()) {}

template <class Algorithm>
Hash<Algorithm>::~Hash() = default;

template <class Algorithm>
void Hash<Algorithm>::update(const void* data, std::size_t size) {
  state_->hash.update(data, size);
}

template <class Algorithm>
typename Hash<Algorithm>::Digest Hash<Algorithm>::finish() {
  return state_->hash.template finish<Algorithm::digest_size>();
}

template class Hash<Sha256Algorithm>;
template class Hash<Md5Algorithm>;

Md5Digest hmac_md5(std::string_view key, std::string_view data) {
  CngHash hash(BCRYPT_MD5_ALGORITHM, Keying::hmac, key);
  hash.update(data.data(), data.size());
  return hash.finish<Md5Algorithm::digest_size>();
}

}  // namespace crypto
