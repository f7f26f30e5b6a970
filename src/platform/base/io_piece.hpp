#pragma once

#include <cstdint>

// The most bytes that one system call which reads, writes, copies or hashes is
// given: 1 GiB. It fits the 32-bit lengths of Windows calls (ReadFile,
// WriteFile, BCryptHashData) and stays below what Linux moves in one call
// (a little under 2 GiB); larger amounts go in several calls.
inline constexpr std::uint32_t largest_io_piece = std::uint32_t{1} << 30;

// How many of the `left` bytes the next such call is given.
constexpr std::uint32_t io_piece(std::uint64_t left) {
  return left < largest_io_piece ? static_cast<std::uint32_t>(left) : largest_io_piece;
}
