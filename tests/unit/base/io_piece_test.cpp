/*
 * Checks that io_piece gives the smaller of what is left and 0x40000000.
 */
#include "platform/base/io_piece.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(IoPiece, IsWhatIsLeftUpToOneGibibyte) {
  // 5 << 32 has its low 32 bits zero, so narrowing before the comparison would give 0.
  const struct {
    std::uint64_t left;
    std::uint32_t piece;
  } cases[] = {
      {0, 0},
      {1, 1},
      {0x3fffffff, 0x3fffffff},
      {0x40000000, 0x40000000},
      {0x40000001, 0x40000000},
      {std::uint64_t{5} << 32, 0x40000000},
      {UINT64_MAX, 0x40000000},
  };
  for (const auto& test : cases) EXPECT_EQ(io_piece(test.left), test.piece) << test.left;
  EXPECT_EQ(largest_io_piece, 0x40000000u);
}

}  // namespace
