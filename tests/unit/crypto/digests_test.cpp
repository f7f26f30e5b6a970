// The digests against the published examples: SHA-256 (FIPS 180-2), MD5 (RFC
// 1321) and HMAC-MD5 (RFC 2202). Nettle chooses its SHA-256 code by what the
// processor offers: these run once more with each of its codes
// (tests/unit/CMakeLists.txt, add_digests_run).

#include "platform/crypto/crypto.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snmp_test_support.hpp"

namespace {

enum class Algorithm { sha256, md5, hmac_md5 };

const char* name_of(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::sha256: return "SHA-256";
    case Algorithm::md5: return "MD5";
    case Algorithm::hmac_md5: return "HMAC-MD5";
  }
  return "?";
}

template <class Digest>
std::string hex_of(const Digest& digest) {
  return hex({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

// The digest of `message` given in pieces of the sizes `pieces`, the last
// size repeated until the message ends.
template <class Hash>
std::string digest_in_pieces(const std::string& message, const std::vector<std::size_t>& pieces) {
  Hash hash;
  std::size_t at = 0;
  for (std::size_t index = 0; at < message.size(); ++index) {
    const std::size_t piece = std::min(pieces[std::min(index, pieces.size() - 1)], message.size() - at);
    hash.update(message.data() + at, piece);
    at += piece;
  }
  return hex_of(hash.finish());
}

template <class Hash>
std::string digest_in_one_piece(const std::string& message) {
  Hash hash;
  hash.update(message.data(), message.size());
  return hex_of(hash.finish());
}

// The digest of `message` in one piece (under `key` for HMAC-MD5).
std::string digest_of(Algorithm algorithm, const std::string& message, const std::string& key = {}) {
  switch (algorithm) {
    case Algorithm::sha256: return digest_in_one_piece<crypto::Sha256>(message);
    case Algorithm::md5: return digest_in_one_piece<crypto::Md5>(message);
    case Algorithm::hmac_md5: return hex_of(crypto::hmac_md5(key, message));
  }
  return {};
}

TEST(Digests, MatchThePublishedExamples) {
  const struct {
    Algorithm algorithm;
    const char* what;
    std::string message;
    std::string key;
    const char* digest;
  } cases[] = {
      {Algorithm::sha256, "nothing", "", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algorithm::sha256, "one block", "abc", "", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the length no longer fits the first block.
      {Algorithm::sha256, "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algorithm::sha256, "a million 'a'", std::string(1000000, 'a'), "",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algorithm::md5, "nothing", "", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Algorithm::md5, "a", "a", "", "0cc175b9c0f1b6a831c399e269772661"},
      {Algorithm::md5, "abc", "abc", "", "900150983cd24fb0d6963f7d28e17f72"},
      {Algorithm::md5, "message digest", "message digest", "", "f96b697d7cb7938d525a2f31aaf161d0"},
      {Algorithm::md5, "the alphabet", "abcdefghijklmnopqrstuvwxyz", "", "c3fcd3d76192e4007dfb496cca67e13b"},
      {Algorithm::md5, "letters and digits", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Algorithm::md5, "80 digits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "", "57edf4a22be3c955ac49da2e2107b67a"},
      {Algorithm::hmac_md5, "RFC 2202 case 1", "Hi There", std::string(16, '\x0b'), "9294727a3638bb1c13f48ef8158bfc9d"},
      {Algorithm::hmac_md5, "RFC 2202 case 2", "what do ya want for nothing?", "Jefe", "750c783e6ab0b503eaa86e310a5db738"},
      {Algorithm::hmac_md5, "RFC 2202 case 3", std::string(50, '\xdd'), std::string(16, '\xaa'),
       "56be34521d144c88dbb8c733f0e8b3f6"},
      {Algorithm::hmac_md5, "RFC 2202 case 4", std::string(50, '\xcd'), octets("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       "697eaf0aca3a3aea3a75164746ffaa79"},
      {Algorithm::hmac_md5, "RFC 2202 case 5", "Test With Truncation", std::string(16, '\x0c'),
       "56461ef2342edc00f9bab995690efd4c"},
      // A key longer than a block is hashed first.
      {Algorithm::hmac_md5, "RFC 2202 case 6", "Test Using Larger Than Block-Size Key - Hash Key First",
       std::string(80, '\xaa'), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Algorithm::hmac_md5, "RFC 2202 case 7",
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", std::string(80, '\xaa'),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& [algorithm, what, message, key, digest] : cases)
    EXPECT_EQ(digest_of(algorithm, message, key), digest) << name_of(algorithm) << " of " << what;
}

TEST(Digests, PiecesOfAnySizeGiveTheDigestOfTheWholeMessage) {
  // 1000 bytes that differ from one block to the next.
  std::string message(1000, '\0');
  for (std::size_t index = 0; index < message.size(); ++index) message[index] = static_cast<char>(index * 31 % 253);
  // Pieces that end inside blocks, on their ends and past them; empty ones between.
  const std::vector<std::size_t> cases[] = {
      {1}, {3}, {63}, {64}, {65}, {127}, {1, 0, 62, 0, 2, 129, 55, 9, 200}, {7, 121, 0, 13, 64, 191},
  };
  for (Algorithm algorithm : {Algorithm::sha256, Algorithm::md5}) {
    const std::string whole = digest_of(algorithm, message);
    for (const auto& pieces : cases) {
      const std::string in_pieces = algorithm == Algorithm::sha256 ? digest_in_pieces<crypto::Sha256>(message, pieces)
                                                                   : digest_in_pieces<crypto::Md5>(message, pieces);
      EXPECT_EQ(in_pieces, whole) << name_of(algorithm) << ", pieces of " << ::testing::PrintToString(pieces);
    }
  }
  // The million 'a' of the example, in pieces of 333 bytes: every offset in a block.
  EXPECT_EQ(digest_in_pieces<crypto::Sha256>(std::string(1000000, 'a'), {333}),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
