/*
 * Checks the life of a temporary folder on every host: each object gets a path of its own, and the
 * folder goes with its content on remove() or at the end of the scope.
 */
#include "platform/files/temporary_folder.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// What POSIX alone keeps of this (the folder's mode, a link in it) is in
// temporary_folder_posix_test.cpp.
TEST(TemporaryFolder, GoesWithEverythingInItReadOnlyFilesToo) {
  fs::path path;
  {
    TemporaryFolder folder;
    path = folder.path();
    fs::create_directories(path / "Concentrator" / "sub");
    write_text((path / "Concentrator" / "sub" / "file").string(), "x");
    // On Windows the read-only attribute this sets blocks a plain delete.
    fs::permissions(path / "Concentrator" / "sub" / "file", fs::perms::owner_read, fs::perm_options::replace);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TemporaryFolder, RemoveCanBeCalledMoreThanOnce) {
  TemporaryFolder folder;
  folder.remove();
  // The path can still be asked for after the removal. The destructor then meets a folder that is
  // already gone.
  EXPECT_FALSE(fs::exists(folder.path()));
  folder.remove();
}

TEST(TemporaryFolder, EachIsNew) {
  TemporaryFolder one, other;
  EXPECT_NE(one.path(), other.path());
}

}  // namespace
