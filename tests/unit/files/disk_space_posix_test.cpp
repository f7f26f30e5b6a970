// The room that a tree takes, with what only POSIX has: links that lead back up.

#include "platform/files/disk_space.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "scratch_folder.hpp"

namespace {

TEST(DiskSpacePosix, LinksAreFollowedButNotBackUp) {
  ScratchFolder scratch;
  const std::filesystem::path tree = scratch.path / "tree";
  std::filesystem::create_directories(tree / "sub");
  write_text((scratch.path / "outside").string(), "x");
  ASSERT_EQ(::symlink("../outside", (tree / "to a file").c_str()), 0);
  ASSERT_EQ(::symlink("..", (tree / "sub" / "up").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (tree / "to a folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (tree / "to nothing").c_str()), 0);
  // The tree, sub, the file that the link leads to, and sub again through its link.
  EXPECT_EQ(disk_space::room_taken(tree.string(), 4096), 4u * 4096);
}

}  // namespace
