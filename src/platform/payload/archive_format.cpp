#include "platform/payload/archive_format.hpp"

#include <algorithm>

#include "platform/files/file_system.hpp"

namespace payload_archive {
namespace {

int hex_digit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

bool lies_within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::optional<Trailer> parse_trailer(std::string_view bytes) {
  if (bytes.size() != trailer_size || !bytes.starts_with(trailer_magic) || bytes.back() != '\n') return std::nullopt;
  std::string_view length = bytes.substr(trailer_magic.size(), 20);
  std::string_view digest = bytes.substr(trailer_magic.size() + 21, 64);
  if (bytes[trailer_magic.size() + 20] != ' ') return std::nullopt;

  Trailer trailer;
  for (char digit : length) {
    if (digit < '0' || digit > '9' || trailer.archive_size > (UINT64_MAX - 9) / 10) return std::nullopt;
    trailer.archive_size = trailer.archive_size * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  for (std::size_t index = 0; index < trailer.digest.size(); ++index) {
    int high = hex_digit(digest[2 * index]), low = hex_digit(digest[2 * index + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    trailer.digest[index] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return trailer;
}

std::string target_path(const std::string& destination, const std::string& relative) {
  std::string path = destination;
  for (std::string_view rest = relative; !rest.empty();) {
    const std::string_view part = rest.substr(0, rest.find('/'));
    path = file_system::join(path, std::string(part));
    rest.remove_prefix(std::min(rest.size(), part.size() + 1));
  }
  return path;
}

}  // namespace payload_archive
