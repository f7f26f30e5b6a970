/*
 * Pins down the percent-encoding of encode_query_value, first for single bytes, then for whole
 * texts, where a multi-byte character or an embedded NUL is encoded byte by byte.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "Comunication.hpp"

namespace {

// Every byte value: the unreserved ones stand as they are, every other one
// becomes "%" and two upper-case hex digits.
TEST(EncodeQueryValue, KeepsOnlyUnreservedBytes) {
  const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    char escaped[4];
    // Formats the int, since a char may be negative from 128 up: 200 gives "%C8".
    std::snprintf(escaped, sizeof escaped, "%%%02X", value);
    // Searching for a char, not a C string, leaves NUL unfound, so 0 expects "%00".
    const std::string expected = unreserved.find(byte) != std::string::npos ? std::string(1, byte) : escaped;
    EXPECT_EQ(encode_query_value(std::string(1, byte)), expected) << "byte " << value;
  }
}

TEST(EncodeQueryValue, EncodesEachByteOfAText) {
  const struct {
    std::string text, encoded;
  } cases[] = {
      {"", ""},
      {"SN-2024.01_a~Z9", "SN-2024.01_a~Z9"},
      {"a b+c=d&e#f%g?h/i", "a%20b%2Bc%3Dd%26e%23f%25g%3Fh%2Fi"},
      {"ação", "a%C3%A7%C3%A3o"},
      {std::string("\r\n\0x", 4), "%0D%0A%00x"},
  };
  for (const auto& [text, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(encode_query_value(text), encoded);
  }
}

}  // namespace
