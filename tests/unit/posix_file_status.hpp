#pragma once

// A path's POSIX status (modes, owners, times to the nanosecond), for the
// tests of what only POSIX keeps.

#include <string>

#include <fcntl.h>
#include <sys/stat.h>

inline struct stat status_of(const std::string& path, bool follow = true) {
  struct stat status {};
  if (follow)
    ::stat(path.c_str(), &status);
  else
    ::lstat(path.c_str(), &status);
  return status;
}

// Sets a path's access and modification times, to the nanosecond.
inline void set_times(const std::string& path, timespec accessed, timespec modified) {
  const timespec times[2] = {accessed, modified};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline bool same_time(const timespec& one, const timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}
