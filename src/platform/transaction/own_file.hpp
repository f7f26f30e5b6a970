#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "platform/transaction/file_ops.hpp"

// What the two systems' read_own_file share (own_file_posix.cpp,
// own_file_windows.cpp): the rule on what the file is, and the bounded read.
namespace file_ops::own_file {

// What a file of this kind and size is not, for the administrator; empty
// when it is a regular file of one name, of the user that runs the
// installer, no larger than `largest`.
std::string fault_of(bool regular, bool single_name, bool owned, std::uint64_t size, std::uint64_t largest);

// Reads into `file.text` through `read_some` (up to a count of bytes into a
// buffer; 0 at the end) to `largest` and one byte past it, so that the size
// that the system said is not taken on trust: a file that grew past the bound
// meanwhile gets its fault.
using ReadSome = std::function<std::size_t(char* buffer, std::size_t size, std::error_code& error)>;
void read_bounded(const ReadSome& read_some, std::uint64_t largest, OwnFile& file, std::error_code& error);

}  // namespace file_ops::own_file
