#include "platform/payload/program_file.hpp"

#include <algorithm>

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/io_piece.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/process/process.hpp"

namespace {

const char* const not_a_program = "o arquivo do programa não é um executável PE";

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint32_t little_endian(const unsigned char* bytes, int size) {
  std::uint32_t value = 0;
  for (int index = size - 1; index >= 0; --index) value = value << 8 | bytes[index];
  return value;
}

}  // namespace

ProgramFile::ProgramFile() : path_(process::own_executable_path()) {
  WindowsHandle file(::CreateFileW(to_wide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Failure("não foi possível abrir o programa", path_, last_system_error());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) throw Failure("não foi possível ler o programa", path_, last_system_error());
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

ProgramFile::~ProgramFile() { ::CloseHandle(handle_of(handle_)); }

std::size_t ProgramFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED position{};
    const std::uint64_t at = offset + done;
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - done;
    DWORD piece = io_piece(left);
    DWORD count = 0;
    if (!::ReadFile(handle_of(handle_), static_cast<char*>(buffer) + done, piece, &count, &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw Failure("não foi possível ler o programa", path_, last_system_error());
    }
    if (count == 0) break;
    done += count;
  }
  return done;
}

std::uint64_t ProgramFile::image_end() const {
  auto read_exactly = [this](std::uint64_t offset, unsigned char* bytes, std::size_t size) {
    if (read_at(offset, bytes, size) != size) throw Failure("não foi possível ler o programa", path_, not_a_program);
  };
  unsigned char dos[64];
  read_exactly(0, dos, sizeof dos);
  if (dos[0] != 'M' || dos[1] != 'Z') throw Failure("não foi possível ler o programa", path_, not_a_program);
  const std::uint32_t pe_offset = little_endian(dos + 0x3c, 4);

  // The signature "PE\0\0", then the COFF file header.
  unsigned char header[24];
  read_exactly(pe_offset, header, sizeof header);
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
    throw Failure("não foi possível ler o programa", path_, not_a_program);
  const std::uint32_t sections = little_endian(header + 6, 2);
  const std::uint32_t symbol_table = little_endian(header + 12, 4);
  const std::uint32_t symbols = little_endian(header + 16, 4);
  const std::uint32_t optional_header_size = little_endian(header + 20, 2);

  const std::uint64_t section_table = std::uint64_t{pe_offset} + sizeof header + optional_header_size;
  std::uint64_t end = section_table + std::uint64_t{sections} * 40;
  for (std::uint32_t index = 0; index < sections; ++index) {
    unsigned char section[40];
    read_exactly(section_table + index * 40, section, sizeof section);
    const std::uint32_t raw_size = little_endian(section + 16, 4), raw_offset = little_endian(section + 20, 4);
    if (raw_size != 0) end = std::max<std::uint64_t>(end, std::uint64_t{raw_offset} + raw_size);
  }
  // A COFF symbol table, where one was kept, and its string table after it.
  if (symbol_table != 0) {
    const std::uint64_t strings = std::uint64_t{symbol_table} + std::uint64_t{symbols} * 18;
    unsigned char strings_size[4];
    read_exactly(strings, strings_size, sizeof strings_size);
    end = std::max(end, strings + little_endian(strings_size, 4));
  }
  return end;
}
