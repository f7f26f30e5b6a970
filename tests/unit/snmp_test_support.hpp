/*
 * Turns hexadecimal text into raw bytes and raw bytes into lowercase hexadecimal text without
 * blanks.
 */
#pragma once

// Octets written as hexadecimal text, for the SNMP tests' tables.

#include <cstddef>
#include <string>
#include <string_view>

inline std::string octets(std::string_view hex) {
  std::string out;
  for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
    if (hex[index] == ' ') {
      // Steps back so that the loop's += 2 passes just the blank; at index 0 the unsigned wrap
      // comes back to 1.
      --index;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string hex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : data) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 0x0f];
  }
  return out;
}
