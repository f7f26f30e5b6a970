#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/non_copyable.hpp"

// The running program's own executable file, open for reading, and where the
// program's image in it ends: whatever lies beyond was appended by the build.
class ProgramFile : NonCopyable {
 public:
  // Opens the running executable. Throws Failure.
  ProgramFile();
  ~ProgramFile();

  // The executable's path, for messages.
  const std::string& path() const { return path_; }

  std::uint64_t size() const { return size_; }

  // The end of the program's own image (ELF on POSIX, PE on Windows): its
  // headers, segments, sections and symbols. Throws Failure when the file is
  // not an executable of that form.
  std::uint64_t image_end() const;

  // Where what the build appended after the image ends: at the file's end,
  // or, in a Windows program signed with Authenticode, where the certificate
  // table that signing added starts, less the zero bytes that pad up to it
  // (pe_layout::appended_end). Nothing when that table does not end the
  // file: a signed program cut short or added to. Throws Failure as image_end().
  std::optional<std::uint64_t> appended_end() const;

  // Reads `size` bytes at `offset`; fewer only where the file ends. Throws Failure.
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size) const;

 private:
  std::string path_;
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};
