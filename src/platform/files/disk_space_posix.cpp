#include "platform/files/disk_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/base/failure.hpp"

namespace disk_space {

Room room_of(const std::string& directory) {
  struct statvfs file_system;
  struct stat status;
  if (::statvfs(directory.c_str(), &file_system) != 0 || ::stat(directory.c_str(), &status) != 0)
    throw Failure("não foi possível consultar o espaço livre em", directory, last_system_error());
  // In f_frsize units; f_bavail leaves out the reserve that the file system
  // keeps for root, which is the system's own to fall back on.
  const std::uint64_t block_size = file_system.f_frsize ? file_system.f_frsize : file_system.f_bsize;
  return {static_cast<std::uint64_t>(file_system.f_bavail) * block_size, block_size,
          static_cast<std::uint64_t>(status.st_dev)};
}

}  // namespace disk_space
