#include "platform/files/file_system.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/files/posix_file.hpp"

namespace file_system {
namespace {

// The kind of file that a status's mode names.
Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::regular_file;
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISFIFO(mode)) return Kind::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Kind::device;
  return S_ISSOCK(mode) ? Kind::socket : Kind::other;
}

}  // namespace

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
  // Without O_NONBLOCK, opening a FIFO waits for a writer, and reading it for
  // data, for ever; a terminal would become the controlling one.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Failure("não foi possível ler o arquivo", path, last_system_error());
  }
  struct stat status;
  if (::fstat(file.get(), &status) != 0) throw Failure("não foi possível ler o arquivo", path, last_system_error());
  if (!S_ISREG(status.st_mode)) throw Failure("não foi possível ler o arquivo", path, "não é um arquivo comum");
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

PathKind kind_of(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return {kind_of_mode(status.st_mode), {}};
  if (errno == ENOENT) return {Kind::absent, {}};
  return {Kind::absent, last_system_error()};
}

NearestDirectory nearest_directory(const std::string& path) {
  for (std::string current = path;;) {
    struct stat status;
    if (::stat(current.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) return {current, {}};
      return {current, std::make_error_code(std::errc::not_a_directory)};
    }
    // A missing folder, or a file where a folder of the path should be: the
    // parents tell which.
    if (errno != ENOENT && errno != ENOTDIR) return {current, last_system_error()};
    const std::string parent = posix_file::parent_of(current);
    if (parent == current) return {current, std::make_error_code(std::errc::no_such_file_or_directory)};
    current = parent;
  }
}

std::error_code writable_directory(const std::string& path) {
  // The effective IDs, as a write would use them; a read-only file system
  // answers EROFS even to root.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return last_system_error();
  return {};
}

std::string parent_of(const std::string& path) { return posix_file::parent_of(path); }

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace file_system
