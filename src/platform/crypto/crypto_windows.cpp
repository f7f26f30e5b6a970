#include "platform/crypto/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#include "platform/base/failure.hpp"

namespace crypto {
namespace {

// A CNG hash object of one algorithm, optionally keyed (HMAC).
class CngHash {
 public:
  CngHash(const wchar_t* algorithm_name, std::string_view key = {}, bool keyed = false) {
    check(::BCryptOpenAlgorithmProvider(&algorithm_, algorithm_name, nullptr,
                                        keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0));
    check(::BCryptCreateHash(algorithm_, &hash_, nullptr, 0,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                             static_cast<ULONG>(key.size()), 0));
  }
  ~CngHash() {
    if (hash_) ::BCryptDestroyHash(hash_);
    if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;

  void update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const UCHAR*>(data);
    // BCryptHashData takes a ULONG length: feed very large pieces in parts.
    while (size > 0) {
      ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      check(::BCryptHashData(hash_, const_cast<PUCHAR>(bytes), piece, 0));
      bytes += piece;
      size -= piece;
    }
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> digest;
    check(::BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0));
    return digest;
  }

 private:
  static void check(NTSTATUS status) {
    if (status < 0)
      throw Failure("não foi possível calcular o resumo criptográfico", "CNG",
                    std::error_code(static_cast<int>(status), std::system_category()));
  }

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

struct Sha256::State {
  CngHash hash{BCRYPT_SHA256_ALGORITHM};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::update(const void* data, std::size_t size) { state_->hash.update(data, size); }
Sha256Digest Sha256::finish() { return state_->hash.finish<32>(); }

struct Md5::State {
  CngHash hash{BCRYPT_MD5_ALGORITHM};
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;
void Md5::update(const void* data, std::size_t size) { state_->hash.update(data, size); }
Md5Digest Md5::finish() { return state_->hash.finish<16>(); }

Md5Digest hmac_md5(std::string_view key, std::string_view data) {
  CngHash hash(BCRYPT_MD5_ALGORITHM, key, true);
  hash.update(data.data(), data.size());
  return hash.finish<16>();
}

}  // namespace crypto
