#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 (RFC 3629): no overlong form, nothing beyond U+10FFFF, and the
// three-byte forms of the surrogates U+D800..U+DFFF only where the caller takes
// them.
namespace utf8 {

// Whether a decoded text may hold the three-byte forms of U+D800..U+DFFF.
enum class Surrogates { refused, taken };

// One character of a text: its code point and the bytes its sequence takes.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The character whose sequence starts at `at` in `text`; nothing unless one whole sequence starts there.
std::optional<Decoded> decode(std::string_view text, std::size_t at, Surrogates surrogates);

// Whether `text` is UTF-8 throughout, surrogates refused.
bool is_valid(std::string_view text);

// Appends the UTF-8 pattern of `code_point`; a surrogate gets its three bytes.
void encode(char32_t code_point, std::string& out);

}  // namespace utf8
