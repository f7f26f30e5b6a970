/*
 * Gives random read access to the running program's own executable and reports where its PE image
 * and the data appended to it end. The constructor opens the file and records its size once;
 * read_at() then serves each read, including those that the PE reader makes through reader_of().
 * image_end() and appended_end() read the layout anew at each call.
 */
#include "platform/payload/program_file.hpp"

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/io_piece.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"
#include "platform/payload/pe_layout.hpp"
#include "platform/process/process.hpp"

namespace {

const char* const not_a_program = "o arquivo do programa não é um executável PE";

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// `program`'s read_at(), as the PE reader takes it.
payload_archive::ReadAt reader_of(const ProgramFile& program) {
  // Holds `program` by reference, so the reader must not outlive it.
  return [&program](std::uint64_t offset, void* buffer, std::size_t size) {
    return program.read_at(offset, buffer, size);
  };
}

// The PE layout of `program`. Throws Failure when it is not a PE file.
pe_layout::Layout layout_of(const ProgramFile& program) {
  const auto layout = pe_layout::read_layout(reader_of(program));
  if (!layout) throw Failure("não foi possível ler o programa", program.path(), not_a_program);
  return *layout;
}

}  // namespace

ProgramFile::ProgramFile() : path_(process::own_executable_path()) {
  // Without FILE_SHARE_WRITE nobody can open the file for writing while it is held, so size_ stays
  // true; sharing delete still lets it be renamed.
  WindowsHandle file(::CreateFileW(to_wide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Failure("não foi possível abrir o programa", path_, last_system_error());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) throw Failure("não foi possível ler o programa", path_, last_system_error());
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  // Released only once nothing more can throw: the destructor does not run for a constructor that
  // fails, so until here WindowsHandle does the closing.
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

ProgramFile::~ProgramFile() { ::CloseHandle(handle_of(handle_)); }

std::size_t ProgramFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    // Each read carries its own offset, so no seek comes first: offset 0x100000010 becomes Offset
    // 0x10 and OffsetHigh 1.
    OVERLAPPED position{};
    const std::uint64_t at = offset + done;
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - done;
    DWORD piece = io_piece(left);
    DWORD count = 0;
    if (!::ReadFile(handle_of(handle_), static_cast<char*>(buffer) + done, piece, &count, &position)) {
      // A read that starts at the end of the file is no failure; the caller sees it as a count
      // below `size`.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw Failure("não foi possível ler o programa", path_, last_system_error());
    }
    if (count == 0) break;
    done += count;
  }
  return done;
}

std::uint64_t ProgramFile::image_end() const { return layout_of(*this).image_end; }

std::optional<std::uint64_t> ProgramFile::appended_end() const {
  return pe_layout::appended_end(reader_of(*this), layout_of(*this), size_);
}
