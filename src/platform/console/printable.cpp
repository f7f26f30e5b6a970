#include "platform/console/printable.hpp"

namespace console {

std::string printable(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    const bool c1 = byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[index + 1]) <= 0x9F;
    if (byte == '\r' && index + 1 < text.size() && text[index + 1] == '\n') continue;
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      result += replacement;
    } else if (c1) {
      result += replacement;
      ++index;
    } else {
      result += static_cast<char>(byte);
    }
  }
  return result;
}

}  // namespace console
