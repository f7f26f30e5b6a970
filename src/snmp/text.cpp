/*
 * Works on the top bits of each octet: continuation octets, 10xxxxxx, are skipped when counting,
 * checked when validating and produced when converting.
 */
#include "snmp/text.hpp"

#include <cstdint>

namespace snmp {

// Does not validate: a malformed lead octet counts as a character too.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<std::uint8_t>(c) & 0xc0) != 0x80) ++count;
  return count;
}

bool is_utf8(std::string_view octets) {
  std::size_t index = 0;
  while (index < octets.size()) {
    auto lead = static_cast<std::uint8_t>(octets[index]);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) {
      ++index;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end, before the loop below could read past it.
    if (octets.size() - index < length) return false;
    for (std::size_t next = 1; next < length; ++next) {
      auto c = static_cast<std::uint8_t>(octets[index + next]);
      if ((c & 0xc0) != 0x80) return false;
      code = (code << 6) | (c & 0x3f);
    }
    // Indexed by length: the overlong pair C0 80 decodes to 0, below 0x80, and is refused.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    index += length;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view octets) {
  std::string text;
  for (char c : octets) {
    auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      text += c;
    } else {
      // 0xE9 becomes C3 A9: its top two bits go into the lead octet, its low six into the
      // continuation.
      text += static_cast<char>(0xc0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return text;
}

}  // namespace snmp
