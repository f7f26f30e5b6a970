#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 that the manager meets in user names, passwords and values.
namespace snmp {

// The number of characters in `text`, counted as UTF-8 code points (every octet
// that does not continue a sequence starts a character).
std::size_t character_count(std::string_view text);

// True when `octets` are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_utf8(std::string_view octets);

// Each octet as the character of the same code (Latin-1), in UTF-8.
std::string latin1_to_utf8(std::string_view octets);

}  // namespace snmp
