#include "platform/files/disk_space.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"

namespace {

TEST(DiskSpace, FilesTakeWholeBlocksAndFoldersOneEach) {
  ScratchFolder scratch;
  const std::filesystem::path tree = scratch.path / "Concentrator";
  std::filesystem::create_directories(tree / "sub");
  write_text((tree / "empty").string(), "");
  write_text((tree / "one").string(), "x");
  write_text((tree / "block").string(), std::string(4096, 'x'));
  write_text((tree / "more").string(), std::string(4097, 'x'));
  write_text((tree / "sub" / "ten").string(), std::string(10, 'x'));
  const struct {
    std::filesystem::path path;
    std::uint64_t block_size, taken;
  } cases[] = {
      {tree / "empty", 4096, 0},
      {tree / "one", 4096, 4096},
      {tree / "block", 4096, 4096},
      {tree / "more", 4096, 8192},
      {tree / "more", 512, 4608},
      {tree / "sub", 4096, 8192},
      {tree, 4096, 4096 + 0 + 4096 + 4096 + 8192 + 8192},
      {tree / "missing", 4096, 0},
  };
  for (const auto& [path, block_size, taken] : cases) {
    SCOPED_TRACE(path.string() + " in blocks of " + std::to_string(block_size));
    EXPECT_EQ(disk_space::room_taken(path.string(), block_size), taken);
  }
}

TEST(DiskSpace, TheRoomOfADirectorysFileSystem) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path / "sub");
  const disk_space::Room room = disk_space::room_of(scratch.path.string());
  EXPECT_GT(room.block_size, 0u);
  EXPECT_GT(room.available, 0u);
  EXPECT_EQ(disk_space::room_of(scratch / "sub").device, room.device);
}

}  // namespace
