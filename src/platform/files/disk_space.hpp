#pragma once

#include <cstdint>
#include <string>

// How much a file system has room for, and how much room a file takes there.
namespace disk_space {

// The room on the file system that holds a directory.
struct Room {
  // Bytes that this process may still write there.
  std::uint64_t available = 0;
  // The unit in which files take room there.
  std::uint64_t block_size = 0;
  // The same for every directory on the same file system, another on another.
  std::uint64_t device = 0;
};

// The room that a file of `size` bytes takes in blocks of `block_size` bytes.
inline std::uint64_t whole_blocks(std::uint64_t size, std::uint64_t block_size) {
  return (size + block_size - 1) / block_size * block_size;
}

// The room on the file system of the existing directory `directory`. Throws
// Failure naming it when the system cannot tell.
Room room_of(const std::string& directory);

}  // namespace disk_space
