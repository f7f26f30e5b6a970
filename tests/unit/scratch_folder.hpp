#pragma once

// A fresh folder of the test's own under the test's temporary directory,
// removed when the test ends, and small helpers to look at files in it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

struct ScratchFolder {
  std::filesystem::path path;

  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::path(::testing::TempDir()) / (std::string(test->test_suite_name()) + "." + test->name());
    remove();
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() { remove(); }

  std::string operator/(const std::string& name) const { return (path / name).string(); }

 private:
  void remove() {
    // Folders that the test made read-only must be opened up first.
    std::error_code error;
    for (auto item = std::filesystem::recursive_directory_iterator(path, error);
         !error && item != std::filesystem::end(item); item.increment(error))
      if (!item->is_symlink()) ::chmod(item->path().c_str(), 0700);
    std::filesystem::remove_all(path, error);
  }
};

inline std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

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

// `path` between single quotes, as a Failure names it. (Not "'" + path + "'",
// which GCC 12 flags with a false -Wrestrict.)
inline std::string quoted(const std::string& path) { return std::string("'").append(path).append("'"); }
