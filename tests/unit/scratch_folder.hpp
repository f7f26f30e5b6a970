#pragma once

// A fresh folder of the test's own under the test's temporary directory,
// removed when the test ends, and small helpers to read and write files in it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
inline int process_number() { return ::_getpid(); }
#else
#include <unistd.h>
inline int process_number() { return ::getpid(); }
#endif

struct ScratchFolder {
  std::filesystem::path path;

  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterized test's name holds slashes ("Cases/Suite.Test/0").
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // With the process's number: two runs of the tests at once keep apart.
    path = std::filesystem::path(::testing::TempDir()) / (name + "." + std::to_string(process_number()));
    remove();
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() { remove(); }

  std::string operator/(const std::string& name) const { return (path / name).string(); }

 private:
  void remove() {
    // What the test made read-only (folders on POSIX, files on Windows) must
    // be opened up first.
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto item = fs::recursive_directory_iterator(path, error); !error && item != fs::end(item);
         item.increment(error))
      if (!item->is_symlink()) fs::permissions(item->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path, error);
  }
};

inline std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in `folder`, sorted; a temporary file left behind would show here.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `path` between single quotes, as a Failure names it. (Not "'" + path + "'",
// which GCC 12 flags with a false -Wrestrict.)
inline std::string quoted(const std::string& path) { return std::string("'").append(path).append("'"); }
