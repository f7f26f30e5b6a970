// The merging copy's staging with what only POSIX shows: a failure leaves the
// earlier files as they were (their inodes, modes and times too), links in the
// target stay, files held open or mapped keep their content, owners stay.

#include "platform/files/file_copy.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.hpp"
#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A source of new files, and a target that holds the earlier files of the same
// names, with other modes and times.
void make_source_and_earlier_target(const ScratchFolder& scratch) {
  fs::create_directories(scratch.path / "source" / "sub");
  fs::create_directories(scratch.path / "target" / "sub");
  for (int index = 0; index < 20; ++index) {
    const std::string name = "file" + std::to_string(index);
    write_text(scratch / ("source/" + name), "new " + name);
    write_text(scratch / ("target/" + name), "earlier " + name + std::string(100, 'e'));
    ::chmod((scratch / ("target/" + name)).c_str(), 0640);
    set_times(scratch / ("target/" + name), {1400000000, 1}, {1400000000, 2});
  }
  write_text(scratch / "source/sub/data", std::string(1 << 20, 'n'));
  write_text(scratch / "target/sub/data", std::string(1 << 19, 'e'));
  ::chmod((scratch / "source/sub/data").c_str(), 0755);
  set_times(scratch / "source/sub/data", {1500000002, 3}, {1600000002, 4});
}

// What one file of the target is: its content and status.
struct Snapshot {
  std::string content;
  struct stat status;
};

std::vector<Snapshot> snapshot(const ScratchFolder& scratch, const std::vector<std::string>& paths) {
  std::vector<Snapshot> snapshots;
  for (const auto& path : paths) snapshots.push_back({read_text(scratch / path), status_of(scratch / path)});
  return snapshots;
}

std::vector<std::string> target_files() {
  std::vector<std::string> paths = {"target/sub/data"};
  for (int index = 0; index < 20; ++index) paths.push_back("target/file" + std::to_string(index));
  return paths;
}

TEST(MergeTreeStaging, AFailureMidWalkLeavesEveryEarlierFileAsItWasAndNoStagedFile) {
  ScratchFolder scratch;
  make_source_and_earlier_target(scratch);
  // Something that cannot be copied, somewhere among the files that can.
  fs::create_symlink("nowhere", scratch.path / "source" / "dangling");
  fs::create_directories(scratch.path / "source" / "sub" / "new" / "deeper");
  write_text(scratch / "source/sub/new/deeper/file", "new");
  const auto paths = target_files();
  const auto before = snapshot(scratch, paths);
  const auto names = names_in(scratch.path / "target"), sub_names = names_in(scratch.path / "target" / "sub");

  EXPECT_EQ(file_copy::merge_tree(scratch / "source", scratch / "target").size(), 1u);
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const auto status = status_of(scratch / paths[index]);
    EXPECT_EQ(read_text(scratch / paths[index]), before[index].content) << paths[index];
    EXPECT_EQ(status.st_ino, before[index].status.st_ino) << paths[index];
    EXPECT_EQ(status.st_mode, before[index].status.st_mode) << paths[index];
    EXPECT_TRUE(same_time(status.st_mtim, before[index].status.st_mtim)) << paths[index];
  }
  // No staged file is left, and the folders made for the new files are gone.
  EXPECT_EQ(names_in(scratch.path / "target"), names);
  EXPECT_EQ(names_in(scratch.path / "target" / "sub"), sub_names);
}

TEST(MergeTreeStaging, AfterAFailureAFolderThatWasThereStaysAndTheFoldersMadeGo) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path / "source" / "made" / "empty");
  fs::create_directories(scratch.path / "source" / "there");
  write_text(scratch / "source/made/empty/file", "new");
  write_text(scratch / "source/there/file", "new");
  fs::create_symlink("nowhere", scratch.path / "source" / "dangling");
  fs::create_directories(scratch.path / "target" / "there");

  EXPECT_EQ(file_copy::merge_tree(scratch / "source", scratch / "target").size(), 1u);
  EXPECT_EQ(names_in(scratch.path / "target"), std::vector<std::string>{"there"});
  EXPECT_TRUE(names_in(scratch.path / "target" / "there").empty());
}

TEST(MergeTreeStaging, ALinkInTheTargetStaysAndTheFileItLeadsToTakesTheNewContent) {
  ScratchFolder scratch;
  make_source_and_earlier_target(scratch);
  fs::create_directories(scratch.path / "elsewhere");
  fs::remove(scratch.path / "target" / "sub" / "data");
  write_text(scratch / "elsewhere/data", "earlier");
  fs::create_symlink("../../elsewhere/data", scratch.path / "target" / "sub" / "data");
  const auto source = status_of(scratch / "source/sub/data");

  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  EXPECT_EQ(fs::read_symlink(scratch.path / "target" / "sub" / "data"), "../../elsewhere/data");
  const auto status = status_of(scratch / "elsewhere/data");
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(same_time(status.st_mtim, source.st_mtim));
  EXPECT_EQ(read_text(scratch / "elsewhere/data"), std::string(1 << 20, 'n'));
  EXPECT_EQ(names_in(scratch.path / "elsewhere"), std::vector<std::string>{"data"});
  EXPECT_EQ(names_in(scratch.path / "target" / "sub"), std::vector<std::string>{"data"});
}

TEST(MergeTreeStaging, AFileHeldOpenAndMappedKeepsItsEarlierContentThere) {
  ScratchFolder scratch;
  make_source_and_earlier_target(scratch);
  const std::string earlier(1 << 19, 'e');
  UniqueFd open(::open((scratch / "target/sub/data").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(open);
  void* mapped = ::mmap(nullptr, earlier.size(), PROT_READ, MAP_SHARED, open.get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto inode = status_of(scratch / "target/sub/data").st_ino;
  fs::create_hard_link(scratch.path / "target" / "sub" / "data", scratch.path / "hard-link");

  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  EXPECT_NE(status_of(scratch / "target/sub/data").st_ino, inode);
  EXPECT_EQ(read_text(scratch / "target/sub/data"), std::string(1 << 20, 'n'));
  // Replaced, not rewritten: the descriptor, the mapping and another link to the earlier file still show it.
  std::string through_descriptor(earlier.size() + 1, '\0');
  through_descriptor.resize(static_cast<std::size_t>(
      ::pread(open.get(), through_descriptor.data(), through_descriptor.size(), 0)));
  EXPECT_EQ(through_descriptor, earlier);
  EXPECT_EQ(std::string(static_cast<const char*>(mapped), earlier.size()), earlier);
  EXPECT_EQ(read_text(scratch / "hard-link"), earlier);
  ::munmap(mapped, earlier.size());
}

TEST(MergeTreeStaging, AReplacedFileTakesTheSourcesModeAndTimesAndKeepsTheEarlierOwner) {
  ScratchFolder scratch;
  make_source_and_earlier_target(scratch);
  ::chmod((scratch / "source/file0").c_str(), 04750);
  set_times(scratch / "source/file0", {1500000001, 1}, {1600000001, 2});
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown((scratch / "target/file0").c_str(), 1234, 5678), 0);
  }
  const auto source = status_of(scratch / "source/file0");

  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  const auto status = status_of(scratch / "target/file0");
  EXPECT_EQ(status.st_mode & 07777, 04750u);
  EXPECT_TRUE(same_time(status.st_mtim, source.st_mtim));
  EXPECT_TRUE(same_time(status.st_atim, source.st_atim));
  if (as_root) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }
}

// An earlier file whose content is the source's already: kept, the same
// inode, when nothing else shows it; it takes the source's mode and times only
// at the commit, so a failure leaves them as they were too.
TEST(MergeTreeStaging, AFileThatHoldsTheNewContentAlreadyIsKeptAndTakesItsStatusAtTheCommit) {
  struct Case {
    const char* name;
    std::string earlier;   // the earlier file's content; the source holds "new content"
    bool hard_linked;      // whether the earlier file has another name
    bool walk_fails;       // whether something else in the source cannot be copied
    bool kept;             // whether the earlier inode stays in place
  } cases[] = {
      {"the same content", "new content", false, false, true},
      {"the same size, another content", "old content", false, false, false},
      {"the same content under another name too", "new content", true, false, false},
      {"the same content, and the walk fails", "new content", false, true, true},
  };
  for (const auto& test : cases) {
    ScratchFolder scratch;
    fs::create_directories(scratch.path / "source");
    fs::create_directories(scratch.path / "target");
    write_text(scratch / "source/file", "new content");
    ::chmod((scratch / "source/file").c_str(), 0751);
    set_times(scratch / "source/file", {1500000001, 1}, {1600000001, 2});
    write_text(scratch / "target/file", test.earlier);
    ::chmod((scratch / "target/file").c_str(), 0640);
    set_times(scratch / "target/file", {1400000000, 1}, {1400000000, 2});
    if (test.hard_linked) fs::create_hard_link(scratch.path / "target" / "file", scratch.path / "other-name");
    if (test.walk_fails) fs::create_symlink("nowhere", scratch.path / "source" / "dangling");
    const auto before = status_of(scratch / "target/file");

    EXPECT_EQ(file_copy::merge_tree(scratch / "source", scratch / "target").size(), test.walk_fails ? 1u : 0u)
        << test.name;
    const auto after = status_of(scratch / "target/file");
    EXPECT_EQ(after.st_ino == before.st_ino, test.kept) << test.name;
    EXPECT_EQ(names_in(scratch.path / "target"), std::vector<std::string>{"file"}) << test.name;
    if (test.walk_fails) {
      EXPECT_EQ(after.st_mode, before.st_mode) << test.name;
      EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim)) << test.name;
      continue;
    }
    EXPECT_EQ(read_text(scratch / "target/file"), "new content") << test.name;
    EXPECT_EQ(after.st_mode & 07777, 0751u) << test.name;
    EXPECT_TRUE(same_time(after.st_mtim, status_of(scratch / "source/file").st_mtim)) << test.name;
    if (test.hard_linked) {
      EXPECT_EQ(read_text(scratch / "other-name"), test.earlier) << test.name;
    }
  }
}

}  // namespace
