#include "platform/files/file_system.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/failure.hpp"
#include "platform/base/host_system.hpp"
#include "scratch_folder.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(FileSystem, ExistsForFilesAndFoldersOnly) {
  ScratchFolder scratch;
  write_text(scratch / "file", "x");
  EXPECT_TRUE(file_system::exists(scratch / "file"));
  EXPECT_TRUE(file_system::exists(scratch.path.string()));
  EXPECT_FALSE(file_system::exists(scratch / "missing"));
  EXPECT_FALSE(file_system::exists(host_system::join_path(scratch / "missing", "below")));
}

TEST(FileSystem, CreatesADirectoryWithItsMissingParentsAndTakesOneThatIsThere) {
  ScratchFolder scratch;
  const std::string deep = host_system::join_path(host_system::join_path(scratch / "a", "b"), "c");
  file_system::create_directories(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  file_system::create_directories(deep);
  file_system::create_directories(scratch / "a");
  EXPECT_TRUE(std::filesystem::is_directory(deep));
}

TEST(FileSystem, AFileInTheWayOfADirectoryIsAFailure) {
  ScratchFolder scratch;
  write_text(scratch / "file", "kept");
  EXPECT_THAT([&] { file_system::create_directories(scratch / "file"); },
              ThrowsMessage<Failure>(HasSubstr("não foi possível criar o diretório '")));
  EXPECT_THAT([&] { file_system::create_directories(host_system::join_path(scratch / "file", "below")); },
              ThrowsMessage<Failure>(HasSubstr("não foi possível criar o diretório '")));
  EXPECT_EQ(read_text(scratch / "file"), "kept");
}

TEST(FileSystem, ReadsAWholeFileByteForByte) {
  ScratchFolder scratch;
  std::string content("line\r\nnext\n\0\x1a\xff", 14);
  content += std::string(200000, 'z');  // more than one read
  write_text(scratch / "file", content);
  EXPECT_EQ(file_system::read_file(scratch / "file"), content);
  write_text(scratch / "empty", "");
  EXPECT_EQ(file_system::read_file(scratch / "empty"), "");
}

TEST(FileSystem, AMissingFileReadsAsNothing) {
  ScratchFolder scratch;
  EXPECT_EQ(file_system::read_file(scratch / "missing"), std::nullopt);
  EXPECT_EQ(file_system::read_file(host_system::join_path(scratch / "missing", "below")), std::nullopt);
}

}  // namespace
