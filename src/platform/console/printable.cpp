#include "platform/console/printable.hpp"

#include <cstddef>

namespace console {
namespace {

// What starts at some index of a text: one character in valid UTF-8, or the
// bytes that one U+FFFD stands for.
struct Piece {
  std::size_t length = 1;
  bool valid = false;
  char32_t code_point = 0;
};

// The piece of `text` at `index`, by Unicode's well-formed byte sequences
// (table 3-7): an ill-formed one is its longest start that could still have
// become a character, or its first byte alone (Unicode's "maximal subpart",
// the replacement that WHATWG's decoder makes too).
Piece piece_at(std::string_view text, std::size_t index) {
  const auto byte_at = [text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte_at(index);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The range of the second byte, which excludes overlong forms, surrogates and
  // code points over U+10FFFF; the bytes after it are 80 to BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  for (std::size_t at = 1; at < length; ++at) {
    if (index + at >= text.size() || byte_at(index + at) < low || byte_at(index + at) > high) return {at, false, 0};
    code_point = (code_point << 6) | (byte_at(index + at) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {length, true, code_point};
}

// Whether `code_point` is a control character that a terminal may act on:
// C0 but the line break and the tab, DEL, and C1.
bool is_control(char32_t code_point) {
  return (code_point < 0x20 && code_point != '\n' && code_point != '\t') || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::string printable(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size();) {
    if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
      ++index;
      continue;
    }
    const Piece piece = piece_at(text, index);
    if (piece.valid && !is_control(piece.code_point)) {
      result += text.substr(index, piece.length);
    } else {
      result += replacement;
    }
    index += piece.length;
  }
  return result;
}

}  // namespace console
