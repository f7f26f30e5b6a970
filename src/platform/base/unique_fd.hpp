#pragma once

#include <cerrno>

#include <unistd.h>

#include "platform/base/last_error.hpp"
#include "platform/base/unique_handle.hpp"

// What a POSIX file descriptor is and how it is closed.
struct FileDescriptorTraits {
  using Handle = int;
  static int invalid() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  // A close that a signal interrupted has still released the descriptor.
  static std::error_code close(int fd) {
    if (::close(fd) != 0 && errno != EINTR) return last_system_error();
    return {};
  }
};

// A file descriptor closed when it goes out of scope.
using UniqueFd = UniqueHandle<FileDescriptorTraits>;
