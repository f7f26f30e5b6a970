/*
 * Runs the merging copy on real folders, using only what is not tied to POSIX. A source that
 * cannot be read as a folder throws, while an entry that cannot be copied comes back as a message
 * in the returned list. The target then holds either all of the new files or its earlier ones.
 */
#include "platform/files/file_copy.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/failure.hpp"
#include "scratch_folder.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(MergeTree, ASourceThatCannotBeReadIsAFailure) {
  ScratchFolder scratch;
  write_text(scratch / "file", "");
  // Nothing exists at the first path, and the second is a regular file; both must throw a Failure
  // that names the source.
  for (const char* source : {"missing", "file"}) {
    SCOPED_TRACE(source);
    EXPECT_THAT([&] { file_copy::merge_tree(scratch / source, scratch / "target"); },
                ThrowsMessage<Failure>(HasSubstr(quoted(scratch / source))));
  }
}

TEST(MergeTree, ReplacesEachFileWhenEveryEntryCanBeCopied) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path / "source" / "new");
  std::filesystem::create_directories(scratch.path / "target");
  write_text(scratch / "source/a.txt", "new a");
  write_text(scratch / "source/new/b.txt", "new b");
  // Longer than the new content, so a tail left over from the earlier file would show when the
  // file is read back.
  write_text(scratch / "target/a.txt", "earlier a, longer");
  write_text(scratch / "target/kept.txt", "kept");
  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  EXPECT_EQ(read_text(scratch / "target/a.txt"), "new a");
  EXPECT_EQ(read_text(scratch / "target/new/b.txt"), "new b");
  // The full listing also shows that no staged file was left beside the real ones.
  EXPECT_EQ(names_in(scratch.path / "target"), (std::vector<std::string>{"a.txt", "kept.txt", "new"}));
  // Again over the files that the first merge put there.
  write_text(scratch / "source/a.txt", "newer a");
  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  EXPECT_EQ(read_text(scratch / "target/a.txt"), "newer a");
  EXPECT_EQ(names_in(scratch.path / "target"), (std::vector<std::string>{"a.txt", "kept.txt", "new"}));
}

TEST(MergeTree, AFailureLeavesEveryEarlierFileAsItWasNoStagedFileAndNoFolderMade) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path / "source" / "new");
  std::filesystem::create_directories(scratch.path / "target" / "clash");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write_text(scratch / (std::string("source/") + name), "new");
    write_text(scratch / (std::string("target/") + name), std::string("earlier ") + name);
  }
  write_text(scratch / "source/new/d.txt", "new");
  // A file of the source where the target has a folder cannot be copied.
  write_text(scratch / "source/clash", "new");

  // Only clash is reported. The other files could be copied, yet they must keep their earlier
  // content, and the folder new must not appear in the target.
  const auto failures = file_copy::merge_tree(scratch / "source", scratch / "target");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("clash"));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(read_text(scratch / (std::string("target/") + name)), std::string("earlier ") + name);
  EXPECT_EQ(names_in(scratch.path / "target"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "clash"}));
  EXPECT_TRUE(names_in(scratch.path / "target" / "clash").empty());
}

}  // namespace
