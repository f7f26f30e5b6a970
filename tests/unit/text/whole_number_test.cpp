#include "text/whole_number.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WholeNumber, ReadsAnyDecimalWithinSixtyFourBits) {
  const struct {
    std::string text;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"5000", 5000},
      {"+0042", 42},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      // Past 32 bits the number is what was typed, not what is left of it in
      // 32 bits (2^32 + 5000 would be 5000, 2^31 a negative number).
      {"2147483647", 2147483647},
      {"2147483648", std::int64_t{1} << 31},
      {"-2147483649", -(std::int64_t{1} << 31) - 1},
      {"4294972296", (std::int64_t{1} << 32) + 5000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // Past 64 bits: no number.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709556616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      // Not a decimal whole number.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"5.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(whole_number(text), number) << "'" << text << "'";
}

}  // namespace
