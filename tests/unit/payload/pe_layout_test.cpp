// The PE layout: where a Windows program's image ends, and where what the
// build appended after it ends, in files made byte by byte: unsigned, signed
// as signing tools sign (zero padding to a multiple of 8, then the
// certificate table), with the signature removed, and damaged.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/payload/pe_layout.hpp"

namespace {

// The optional header's two forms: PE32 and PE32+ (64-bit programs).
enum class Format { pe32, pe32_plus };

// Writes `value` into the `size` bytes at `offset`, little-endian.
void put(std::string& bytes, std::size_t offset, std::uint32_t value, int size) {
  for (int index = 0; index < size; ++index) bytes[offset + index] = static_cast<char>(value >> (8 * index) & 0xff);
}

// Where the optional header starts: after the DOS header, the PE signature
// at 0x80 and the COFF header.
constexpr std::size_t optional_header = 0x98;

// Where the optional header's data directories start in `format`.
std::size_t directories_of(Format format) { return optional_header + (format == Format::pe32_plus ? 112 : 96); }

// A PE file of 1024 bytes: the DOS header, the PE signature and COFF header,
// the optional header with `directories` data directories, and one section
// whose 512 bytes of data, at offset 512, end in the zeros that fill it up to
// the file alignment.
std::string image(Format format = Format::pe32_plus, std::uint32_t directories = 16) {
  std::string file(1024, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  put(file, 0x3c, 0x80, 4);
  file.replace(0x80, 4, std::string("PE\0\0", 4));
  put(file, 0x84, 0x8664, 2);
  put(file, 0x86, 1, 2);
  const std::size_t optional_size = directories_of(format) - optional_header + directories * 8;
  put(file, 0x94, static_cast<std::uint32_t>(optional_size), 2);
  put(file, optional_header, format == Format::pe32_plus ? 0x20b : 0x10b, 2);
  put(file, directories_of(format) - 4, directories, 4);
  const std::size_t section = optional_header + optional_size;
  file.replace(section, 5, ".text");
  put(file, section + 16, 512, 4);
  put(file, section + 20, 512, 4);
  file.replace(512, 10, "code bytes");
  return file;
}

// Reads `file` as the program's file is read.
payload_archive::ReadAt reader(const std::string& file) {
  return [&file](std::uint64_t offset, void* buffer, std::size_t size) {
    std::size_t count = offset >= file.size() ? 0 : std::min<std::size_t>(size, file.size() - offset);
    std::memcpy(buffer, file.data() + offset, count);
    return count;
  };
}

// `length` bytes of appended data that end as the build's trailer does, in a line break.
std::string appended(std::size_t length) { return std::string(length - 1, 'a') + "\n"; }

// Sets the security directory of `file` (in `format`).
void name_table(std::string& file, std::uint64_t offset, std::uint64_t size, Format format = Format::pe32_plus) {
  put(file, directories_of(format) + 4 * 8, static_cast<std::uint32_t>(offset), 4);
  put(file, directories_of(format) + 4 * 8 + 4, static_cast<std::uint32_t>(size), 4);
}

// `file` signed as signing tools sign it: zero bytes up to a multiple of 8,
// then a certificate table (WIN_CERTIFICATE) of `table_size` bytes that the
// security directory names.
std::string signed_file(std::string file, Format format = Format::pe32_plus, std::size_t table_size = 1568) {
  file.append((8 - file.size() % 8) % 8, '\0');
  name_table(file, file.size(), table_size, format);
  std::string table(table_size, 'S');
  put(table, 0, static_cast<std::uint32_t>(table_size), 4);
  put(table, 4, 0x0200, 2);
  put(table, 6, 0x0002, 2);
  return file + table;
}

// `file` with its signature removed as osslsigncode removes it: the table
// and the directory go, the padding stays.
std::string without_signature(std::string file) {
  const auto layout = pe_layout::read_layout(reader(file));
  file.resize(layout->certificates_offset);
  name_table(file, 0, 0);
  return file;
}

// Where what was appended ends in `file`, read as a PE file.
std::optional<std::uint64_t> appended_end(const std::string& file) {
  const auto layout = pe_layout::read_layout(reader(file));
  if (!layout) {
    ADD_FAILURE() << "not read as a PE file";
    return std::nullopt;
  }
  return pe_layout::appended_end(reader(file), *layout, file.size());
}

TEST(PeLayout, AppendedDataEndsAtTheFileEndOrWhereTheCertificateTableStartsLessItsPadding) {
  const struct {
    std::string what;
    std::string file;
    std::optional<std::uint64_t> end;
  } cases[] = {
      {"unsigned, nothing appended (the image ends in zeros)", image(), 1024},
      {"unsigned, with a payload", image() + appended(300), 1324},
      {"unsigned, with a payload that ends at a multiple of 8", image() + appended(304), 1328},
      {"signed, nothing appended", signed_file(image()), 1024},
      {"signed, with no padding", signed_file(image() + appended(304)), 1328},
      {"signed, padded by 1", signed_file(image() + appended(303)), 1327},
      {"signed, padded by 4", signed_file(image() + appended(300)), 1324},
      {"signed, padded by 7", signed_file(image() + appended(297)), 1321},
      {"signed, a PE32 file", signed_file(image(Format::pe32) + appended(301), Format::pe32), 1325},
      {"signed, with a table of one WIN_CERTIFICATE header", signed_file(image() + appended(302), Format::pe32_plus, 8),
       1326},
      {"signed, five data directories", signed_file(image(Format::pe32_plus, 5) + appended(299)), 1323},
      {"the signature removed, the padding kept", without_signature(signed_file(image() + appended(298))), 1322},
      // Only padding is taken away, never more than 7 bytes: the eighth zero
      // is left where a trailer would have to end.
      {"signed, 8 zero bytes before the table", signed_file(image() + appended(304) + std::string(8, '\0')), 1329},
      // Without a security directory, the table's bytes are just appended
      // data, which the trailer's check then refuses.
      {"four data directories", image(Format::pe32_plus, 4) + appended(304) + std::string(1568, 'S'), 1328 + 1568},
      // A signed file cut or added to: its table does not end the file.
      {"the table cut short", signed_file(image() + appended(300)).substr(0, 1328 + 1567), std::nullopt},
      {"the table cut off", signed_file(image() + appended(300)).substr(0, 1328), std::nullopt},
      {"bytes added after the table", signed_file(image() + appended(300)) + std::string(8, '\0'), std::nullopt},
  };
  for (const auto& [what, file, end] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(appended_end(file), end);
  }

  // A table that would start within the image.
  std::string inside = image() + appended(304);
  name_table(inside, 512, inside.size() - 512);
  EXPECT_EQ(appended_end(inside), std::nullopt);
}

TEST(PeLayout, TheImageEndsAfterItsSectionsAndItsSymbols) {
  std::string file = signed_file(image() + appended(200));
  auto layout = pe_layout::read_layout(reader(file));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->image_end, 1024u);
  EXPECT_EQ(layout->certificates_offset, 1224u);
  EXPECT_EQ(layout->certificates_size, 1568u);

  // A COFF symbol table of two symbols at 1024, and its 14 bytes of strings.
  file = image() + std::string(36, 's') + std::string(14, 't') + appended(100);
  put(file, 0x8c, 1024, 4);
  put(file, 0x90, 2, 4);
  put(file, 1024 + 36, 14, 4);
  layout = pe_layout::read_layout(reader(file));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->image_end, 1024u + 36 + 14);
  EXPECT_EQ(layout->certificates_offset, 0u);
}

TEST(PeLayout, AnythingElseIsNoPeFile) {
  std::string no_signature = image();
  no_signature[0x81] = 'X';
  const std::string cases[] = {"", std::string("\x7f" "ELF") + std::string(60, '\0'), no_signature,
                               image().substr(0, 0x90), image().substr(0, 0x190)};
  for (const auto& file : cases) EXPECT_FALSE(pe_layout::read_layout(reader(file))) << file.size();
}

}  // namespace
