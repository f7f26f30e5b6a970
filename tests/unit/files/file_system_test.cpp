#include "platform/files/file_system.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_expectations.hpp"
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
  EXPECT_FALSE(file_system::exists(file_system::join(scratch / "missing", "below")));
}

TEST(FileSystem, CreatesADirectoryWithItsMissingParentsAndTakesOneThatIsThere) {
  ScratchFolder scratch;
  const std::string deep = file_system::join(file_system::join(scratch / "a", "b"), "c");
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
  EXPECT_THAT([&] { file_system::create_directories(file_system::join(scratch / "file", "below")); },
              ThrowsMessage<Failure>(HasSubstr("não foi possível criar o diretório '")));
  EXPECT_EQ(read_text(scratch / "file"), "kept");
}

TEST(FileSystem, ReadsAWholeFileByteForByte) {
  ScratchFolder scratch;
  // The length is given because the text holds a null byte, which would otherwise end it: 11 bytes
  // up to the second line feed, then 0x00, 0x1A and 0xFF make 14. Reading in text mode on Windows
  // would alter the \r\n and stop at 0x1A.
  std::string content("line\r\nnext\n\0\x1a\xff", 14);
  content += std::string(200000, 'z');  // more than one read
  write_text(scratch / "file", content);
  EXPECT_EQ(file_system::read_file(scratch / "file"), content);
  write_text(scratch / "empty", "");
  // An empty file gives an empty string, which differs from the std::nullopt of a missing one.
  EXPECT_EQ(file_system::read_file(scratch / "empty"), "");
}

TEST(FileSystem, AMissingFileReadsAsNothing) {
  ScratchFolder scratch;
  EXPECT_EQ(file_system::read_file(scratch / "missing"), std::nullopt);
  EXPECT_EQ(file_system::read_file(file_system::join(scratch / "missing", "below")), std::nullopt);
}

TEST(FileSystem, ADirectoryIsNotReadAsAFile) {
  ScratchFolder scratch;
  // A directory exists, so it must throw rather than read as nothing.
  EXPECT_THAT([&] { file_system::read_file(scratch.path.string()); },
              ThrowsMessage<Failure>(HasSubstr("não foi possível ler o arquivo " + quoted(scratch.path.string()))));
}

TEST(FileSystem, TellsTheKindOfWhatAPathNames) {
  ScratchFolder scratch;
  write_text(scratch / "file", "x");
  const struct {
    std::string path;
    file_system::Kind kind;
  } cases[] = {
      {scratch / "file", file_system::Kind::regular_file},
      {scratch.path.string(), file_system::Kind::directory},
      {scratch / "missing", file_system::Kind::absent},
      {file_system::join(scratch / "missing", "below"), file_system::Kind::absent},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    const file_system::PathKind found = file_system::kind_of(path);
    EXPECT_FALSE(found.failure) << found.failure.message();
    EXPECT_EQ(found.kind, kind);
  }
}

TEST(FileSystem, TheNearestDirectoryIsThePathOrTheParentThatExists) {
  ScratchFolder scratch;
  const std::string deep = file_system::join(file_system::join(scratch / "a", "b"), "c");
  const struct {
    std::string path, nearest;
  } cases[] = {
      {scratch.path.string(), scratch.path.string()},
      {scratch / "a", scratch.path.string()},
      {deep, scratch.path.string()},
  };
  for (const auto& [path, nearest] : cases) {
    SCOPED_TRACE(path);
    const file_system::NearestDirectory found = file_system::nearest_directory(path);
    EXPECT_FALSE(found.failure) << found.failure.message();
    EXPECT_EQ(found.path, nearest);
  }
}

TEST(FileSystem, AFileWhereTheNearestDirectoryShouldBeIsAFailure) {
  ScratchFolder scratch;
  write_text(scratch / "file", "kept");
  for (const std::string& path : {scratch / "file", file_system::join(scratch / "file", "below")}) {
    SCOPED_TRACE(path);
    const file_system::NearestDirectory found = file_system::nearest_directory(path);
    EXPECT_EQ(found.path, scratch / "file");
    EXPECT_EQ(found.failure, std::errc::not_a_directory);
  }
}

TEST(FileSystem, AWritableDirectoryIsToldSoAndKeepsNothing) {
  ScratchFolder scratch;
  write_text(scratch / "file", "kept");
  // The result is true when there is a failure, so false here means that the directory is
  // writable, and the missing one below gives true.
  EXPECT_FALSE(file_system::writable_directory(scratch.path.string()));
  // Any file made to try the directory must be gone again, and the one already there kept.
  EXPECT_EQ(names_in(scratch.path), std::vector<std::string>{"file"});
  EXPECT_TRUE(file_system::writable_directory(scratch / "missing"));
}

TEST(FileSystem, JoinsPathsWithTheSystemsSeparatorOnce) {
  const std::string separator = host_expectations::path_separator();
  const std::string top = host_system::name() == "Windows" ? "C:\\" : "/";
  EXPECT_EQ(file_system::join("folder", "name"), "folder" + separator + "name");
  EXPECT_EQ(file_system::join("a" + separator + "b", "c.json"), "a" + separator + "b" + separator + "c.json");
  EXPECT_EQ(file_system::join(top, "usr"), top + "usr");
}

TEST(FileSystem, TheParentOfAPath) {
  const std::string top = host_system::name() == "Windows" ? "C:\\" : "/";
  EXPECT_EQ(file_system::parent_of(file_system::join(file_system::join(top + "usr", "Pulvane"), "x")),
            file_system::join(top + "usr", "Pulvane"));
  EXPECT_EQ(file_system::parent_of(top + "usr"), top);
  EXPECT_EQ(file_system::parent_of(top), top);
  EXPECT_EQ(file_system::parent_of("bare"), ".");
}

}  // namespace
