#include "platform/payload/pe_layout.hpp"

#include <algorithm>

namespace pe_layout {
namespace {

// The unsigned little-endian number in the `size` bytes at `bytes`.
std::uint32_t little_endian(const unsigned char* bytes, int size) {
  std::uint32_t value = 0;
  for (int index = size - 1; index >= 0; --index) value = value << 8 | bytes[index];
  return value;
}

// Where the optional header's data directories start, counted from the
// optional header: after 96 bytes of fixed fields in PE32, 112 in PE32+.
std::optional<std::uint32_t> data_directories(std::uint32_t magic) {
  if (magic == 0x10b) return 96;
  if (magic == 0x20b) return 112;
  return std::nullopt;
}

// The index of the data directory that names the certificate table
// (IMAGE_DIRECTORY_ENTRY_SECURITY); its address is a file offset.
constexpr std::uint32_t security_directory = 4;

}  // namespace

std::optional<Layout> read_layout(const payload_archive::ReadAt& read_at) {
  auto read_exactly = [&read_at](std::uint64_t offset, unsigned char* bytes, std::size_t size) {
    return read_at(offset, bytes, size) == size;
  };
  unsigned char dos[64];
  if (!read_exactly(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  const std::uint32_t pe_offset = little_endian(dos + 0x3c, 4);

  // The signature "PE\0\0", then the COFF file header.
  unsigned char header[24];
  if (!read_exactly(pe_offset, header, sizeof header) || header[0] != 'P' || header[1] != 'E' || header[2] != 0 ||
      header[3] != 0)
    return std::nullopt;
  const std::uint32_t sections = little_endian(header + 6, 2);
  const std::uint32_t symbol_table = little_endian(header + 12, 4);
  const std::uint32_t symbols = little_endian(header + 16, 4);
  const std::uint32_t optional_header_size = little_endian(header + 20, 2);
  const std::uint64_t optional_header = std::uint64_t{pe_offset} + sizeof header;

  Layout layout;
  const std::uint64_t section_table = optional_header + optional_header_size;
  layout.image_end = section_table + std::uint64_t{sections} * 40;
  for (std::uint32_t index = 0; index < sections; ++index) {
    unsigned char section[40];
    if (!read_exactly(section_table + index * 40, section, sizeof section)) return std::nullopt;
    const std::uint32_t raw_size = little_endian(section + 16, 4), raw_offset = little_endian(section + 20, 4);
    if (raw_size != 0)
      layout.image_end = std::max<std::uint64_t>(layout.image_end, std::uint64_t{raw_offset} + raw_size);
  }
  // A COFF symbol table, where one was kept, and its string table after it.
  if (symbol_table != 0) {
    const std::uint64_t strings = std::uint64_t{symbol_table} + std::uint64_t{symbols} * 18;
    unsigned char strings_size[4];
    if (!read_exactly(strings, strings_size, sizeof strings_size)) return std::nullopt;
    layout.image_end = std::max(layout.image_end, strings + little_endian(strings_size, 4));
  }

  // The security directory, where the optional header holds one.
  unsigned char magic[2];
  if (optional_header_size < sizeof magic || !read_exactly(optional_header, magic, sizeof magic)) return layout;
  const auto directories = data_directories(little_endian(magic, 2));
  if (!directories || *directories + (security_directory + 1) * 8 > optional_header_size) return layout;
  unsigned char count[4], security[8];
  if (!read_exactly(optional_header + *directories - 4, count, sizeof count) ||
      little_endian(count, 4) <= security_directory ||
      !read_exactly(optional_header + *directories + security_directory * 8, security, sizeof security))
    return layout;
  layout.certificates_offset = little_endian(security, 4);
  layout.certificates_size = little_endian(security + 4, 4);
  return layout;
}

std::optional<std::uint64_t> appended_end(const payload_archive::ReadAt& read_at, const Layout& layout,
                                          std::uint64_t size) {
  std::uint64_t end = size;
  if (layout.certificates_offset != 0 || layout.certificates_size != 0) {
    if (layout.certificates_offset + layout.certificates_size != size || layout.certificates_offset < layout.image_end)
      return std::nullopt;
    end = layout.certificates_offset;
  }
  if (end % 8 != 0 || end <= layout.image_end) return end;
  unsigned char padding[7];
  const auto before = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof padding, end - layout.image_end));
  if (read_at(end - before, padding, before) != before) return std::nullopt;
  std::size_t zeros = 0;
  while (zeros < before && padding[before - 1 - zeros] == 0) ++zeros;
  return end - zeros;
}

}  // namespace pe_layout
