#include "platform/files/disk_space.hpp"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/files/posix_file.hpp"

namespace disk_space {
namespace {

// A directory's identity, to tell a link that leads back up.
using Identity = std::pair<dev_t, ino_t>;

// What a copy of `path` takes; `holders` are the directories that hold it.
std::uint64_t taken(const std::string& path, std::uint64_t block_size, std::vector<Identity>& holders) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return 0;
    throw Failure("não foi possível ler", path, last_system_error());
  }
  if (S_ISREG(status.st_mode)) return whole_blocks(static_cast<std::uint64_t>(status.st_size), block_size);
  if (!S_ISDIR(status.st_mode)) return 0;
  const Identity identity{status.st_dev, status.st_ino};
  for (const Identity& holder : holders)
    if (holder == identity) return 0;

  UniqueHandle<posix_file::ListingTraits> listing(::opendir(path.c_str()));
  if (!listing) throw Failure("não foi possível ler a pasta", path, last_system_error());
  holders.push_back(identity);
  std::uint64_t total = block_size;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (!item) {
      if (errno != 0) throw Failure("não foi possível ler a pasta", path, last_system_error());
      break;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    total += taken(path + "/" + item->d_name, block_size, holders);
  }
  holders.pop_back();
  return total;
}

}  // namespace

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

std::uint64_t room_taken(const std::string& path, std::uint64_t block_size) {
  std::vector<Identity> holders;
  return taken(path, block_size, holders);
}

}  // namespace disk_space
