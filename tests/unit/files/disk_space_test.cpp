/*
 * Checks that sizes round up to whole blocks, and that a folder and its subfolder report the same
 * device.
 */
#include "platform/files/disk_space.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"

namespace {

TEST(DiskSpace, FilesTakeWholeBlocks) {
  // One byte past a block costs a whole one: 4097 takes 2 * 4096 = 8192, or 9 * 512 = 4608. The
  // last size needs more than 32 bits.
  const struct {
    std::uint64_t size, block_size, taken;
  } cases[] = {{0, 4096, 0}, {1, 4096, 4096}, {4096, 4096, 4096}, {4097, 4096, 8192}, {4097, 512, 4608},
                 {(5ull << 32) + 1, 4096, (5ull << 32) + 4096}};
  for (const auto& [size, block_size, taken] : cases)
    EXPECT_EQ(disk_space::whole_blocks(size, block_size), taken) << size << " in blocks of " << block_size;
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
