#pragma once

// Small pieces shared by the POSIX file layers: reading without touching the
// access time, whole writes, the kernel-side copy of a file's content, the
// folder of a path and the file that a link leads to.

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "platform/base/io_piece.hpp"
#include "platform/base/last_error.hpp"
#include "platform/base/unique_fd.hpp"

namespace posix_file {

// What an open directory listing (opendir, fdopendir) is and how it is closed, for UniqueHandle.
struct ListingTraits {
  using Handle = DIR*;
  static DIR* invalid() { return nullptr; }
  static bool valid(DIR* listing) { return listing != nullptr; }
  static std::error_code close(DIR* listing) { return ::closedir(listing) == 0 ? std::error_code() : last_system_error(); }
};

// Opens `name` in the directory `folder` for reading without changing its
// access time, so that copying it does not alter the time being copied. That
// takes owning the file (or root); for another's file the time may change.
inline UniqueFd open_unseen(int folder, const char* name, int flags) {
  int fd = ::openat(folder, name, flags | O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(folder, name, flags | O_RDONLY | O_CLOEXEC);
  return UniqueFd(fd);
}

// Writes all of `data`.
inline std::error_code write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Writes all of `data` at `offset` (pwrite: the file's own offset stays).
inline std::error_code write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::pwrite(fd, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    bytes += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Copies `size` bytes (fewer if it ends sooner) of `in` to `out` from their
// current offsets: inside the kernel (copy_file_range, else sendfile), or
// through a buffer where neither serves these two files.
inline std::error_code copy_contents(int in, int out, std::uint64_t size) {
  enum class Way { copy_file_range, sendfile, buffer } way = Way::copy_file_range;
  std::vector<char> buffer;
  while (size > 0) {
    const std::size_t wanted = io_piece(size);
    ssize_t copied;
    if (way == Way::copy_file_range)
      copied = ::copy_file_range(in, nullptr, out, nullptr, wanted, 0);
    else if (way == Way::sendfile)
      copied = ::sendfile(out, in, nullptr, wanted);
    else {
      if (buffer.empty()) buffer.resize(1 << 20);
      copied = ::read(in, buffer.data(), wanted < buffer.size() ? wanted : buffer.size());
      if (copied > 0)
        if (auto error = write_all(out, buffer.data(), static_cast<std::size_t>(copied))) return error;
    }
    if (copied == 0) return {};
    if (copied > 0) {
      size -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (errno == EINTR) continue;
    // These two files cannot be copied this way (other file systems, kinds of file).
    bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    if (!unsupported || way == Way::buffer) return last_system_error();
    way = way == Way::copy_file_range ? Way::sendfile : Way::buffer;
  }
  return {};
}

// The folder part of `path` ("." for a bare name).
inline std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the symbolic links at the end of a path finally lead.
struct FinalTarget {
  // The file that the path finally names (it may not exist); after a failure,
  // the link that could not be read, or the path itself when the links loop.
  std::string path;
  std::error_code failure;
};

// Follows the symbolic links at the end of `path`, each relative to the folder
// of the link that holds it, to the file that they finally name.
inline FinalTarget final_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {current, {}};
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return {current, last_system_error()};
    target.resize(static_cast<std::size_t>(length));
    current = target.starts_with('/') ? target : parent_of(current) + "/" + target;
  }
  return {path, std::make_error_code(std::errc::too_many_symbolic_link_levels)};
}

}  // namespace posix_file
