#include "platform/files/file_system.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_fd.hpp"

namespace file_system {

bool exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

void create_directories(const std::string& path) {
  // Each prefix that ends before a slash, then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      throw Failure("não foi possível criar o diretório", prefix, last_system_error());
    if (end == std::string::npos) break;
  }
  struct stat status;
  if (::stat(path.c_str(), &status) != 0)
    throw Failure("não foi possível criar o diretório", path, last_system_error());
  if (!S_ISDIR(status.st_mode))
    throw Failure("não foi possível criar o diretório", path, std::make_error_code(std::errc::not_a_directory));
}

std::optional<std::string> read_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Failure("não foi possível ler o arquivo", path, last_system_error());
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw Failure("não foi possível ler o arquivo", path, last_system_error());
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace file_system
