#pragma once

#include <cstdint>
#include <optional>

#include "platform/payload/archive_format.hpp"

// The layout of a PE file, the Windows executable's form, as far as the
// payload needs it: where the program's image ends, and where what the build
// appended after the image ends once a signing tool (Authenticode) has added
// its certificate table after that.
namespace pe_layout {

// What the headers of a PE file tell.
struct Layout {
  // The end of the image: its headers, its sections' data, and the COFF
  // symbol table with its strings where one was kept.
  std::uint64_t image_end = 0;
  // The certificate table that the optional header's security directory
  // names, by its file offset and size; both 0 in an unsigned file.
  std::uint64_t certificates_offset = 0;
  std::uint64_t certificates_size = 0;
};

// The layout of the PE file that `read_at` reads; nothing when it is not one.
std::optional<Layout> read_layout(const payload_archive::ReadAt& read_at);

// Where what was appended after the image ends in that file of `size` bytes:
// at the file's end, or at the start of its certificate table, less the zero
// bytes, fewer than 8, that lie before that end when it is a multiple of 8
// (signing tools pad the file so before the table, and the padding stays
// where a signature was removed; the build's trailer ends with a line break,
// never a zero byte), but never before the image's end. Nothing when the
// certificate table does not end the file or starts within the image: a
// signed file cut short or added to.
std::optional<std::uint64_t> appended_end(const payload_archive::ReadAt& read_at, const Layout& layout,
                                          std::uint64_t size);

}  // namespace pe_layout
