// The merging copy with what only POSIX keeps: modes, owners, times to the
// nanosecond, symbolic links, a program that is running. What a failure
// leaves, and files held open, in file_copy_staging_posix_test.cpp.

#include "platform/files/file_copy.hpp"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A source tree with files, a subfolder, and links to both.
void make_source(const ScratchFolder& scratch) {
  fs::create_directories(scratch.path / "source" / "sub");
  write_text(scratch / "source/run", "#!/bin/sh\n");
  write_text(scratch / "source/sub/data", std::string(3 << 20, 'd'));
  fs::create_symlink("run", scratch.path / "source" / "file-link");
  fs::create_symlink("sub", scratch.path / "source" / "folder-link");
  ::chmod((scratch / "source/run").c_str(), 04750);
  ::chmod((scratch / "source/sub").c_str(), 0701);
  ::chmod((scratch / "source").c_str(), 0711);
  set_times(scratch / "source/run", {1500000001, 1}, {1600000001, 2});
  set_times(scratch / "source/sub/data", {1500000002, 3}, {1600000002, 4});
  set_times(scratch / "source/sub", {1500000003, 5}, {1600000003, 6});
  set_times(scratch / "source", {1500000004, 7}, {1600000004, 8});
}

// Compares with the source's status taken before the copy, which reads the
// source and so may change its access time; checked before the test reads the
// target for the same reason.
void expect_same_status(const struct stat& from, const std::string& target) {
  auto to = status_of(target);
  EXPECT_EQ(to.st_mode & 07777, from.st_mode & 07777) << target;
  EXPECT_TRUE(same_time(to.st_mtim, from.st_mtim)) << target;
  EXPECT_TRUE(same_time(to.st_atim, from.st_atim)) << target;
}

TEST(MergeTree, CopiesTheTreeWithModesAndTimesFollowingLinks) {
  ScratchFolder scratch;
  make_source(scratch);
  const char* const paths[] = {"run", "sub/data", "sub", ""};
  std::vector<struct stat> before;
  for (const char* path : paths) before.push_back(status_of(scratch / (std::string("source/") + path)));
  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());

  for (std::size_t index = 0; index < before.size(); ++index)
    expect_same_status(before[index], scratch / (std::string("target/") + paths[index]));
  EXPECT_EQ(read_text(scratch / "target/run"), "#!/bin/sh\n");
  EXPECT_EQ(read_text(scratch / "target/sub/data"), std::string(3 << 20, 'd'));
  // Links become what they point to.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch.path / "target" / "file-link")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch.path / "target" / "folder-link")));
  EXPECT_EQ(read_text(scratch / "target/folder-link/data"), std::string(3 << 20, 'd'));
}

TEST(MergeTree, ReplacesFilesWithNewOnesAndKeepsWhatTheSourceLacks) {
  ScratchFolder scratch;
  make_source(scratch);
  fs::create_directories(scratch.path / "target" / "sub");
  write_text(scratch / "target/run", std::string(10000, 'o'));
  write_text(scratch / "target/ConfigClient.json", "{\"chave_acesso\": \"k\"}");
  write_text(scratch / "target/sub/other", "kept");
  const auto inode = status_of(scratch / "target/run").st_ino;

  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  // A new file, not the earlier one rewritten.
  EXPECT_NE(status_of(scratch / "target/run").st_ino, inode);
  EXPECT_EQ(read_text(scratch / "target/run"), "#!/bin/sh\n");
  EXPECT_EQ(read_text(scratch / "target/ConfigClient.json"), "{\"chave_acesso\": \"k\"}");
  EXPECT_EQ(read_text(scratch / "target/sub/other"), "kept");
  EXPECT_EQ(names_in(scratch.path / "target"),
            (std::vector<std::string>{"ConfigClient.json", "file-link", "folder-link", "run", "sub"}));
}

TEST(MergeTree, OwnersAreNotCopied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another owner";
  ScratchFolder scratch;
  make_source(scratch);
  ASSERT_EQ(::chown((scratch / "source/run").c_str(), 1234, 1234), 0);
  EXPECT_TRUE(file_copy::merge_tree(scratch / "source", scratch / "target").empty());
  EXPECT_EQ(status_of(scratch / "target/run").st_uid, 0u);
  EXPECT_EQ(status_of(scratch / "target/run").st_gid, 0u);
}

TEST(MergeTree, AnEntryThatFailsIsReportedWithItsPathsAndTheWalkGoesOn) {
  ScratchFolder scratch;
  make_source(scratch);
  fs::create_symlink("nowhere", scratch.path / "source" / "dangling");
  fs::create_symlink("..", scratch.path / "source" / "sub" / "loop");

  auto failures = file_copy::merge_tree(scratch / "source", scratch / "target");
  std::sort(failures.begin(), failures.end());
  const std::string source = scratch / "source", target = scratch / "target";
  const std::string loop = "': Too many levels of symbolic links";
  EXPECT_EQ(failures, (std::vector<std::string>{
      "não foi possível copiar '" + source + "/dangling' para '" + target + "/dangling': No such file or directory",
      // Reached twice: through the folder and through the link to it.
      "não foi possível copiar '" + source + "/folder-link/loop' para '" + target + "/folder-link/loop" + loop,
      "não foi possível copiar '" + source + "/sub/loop' para '" + target + "/sub/loop" + loop,
  }));
  // Nothing is put in place after a failure: the folders that the walk made are gone again.
  EXPECT_FALSE(fs::exists(scratch.path / "target"));
}

TEST(MergeTree, ARunningProgramIsReplaced) {
  ScratchFolder scratch;
  make_source(scratch);
  fs::create_directories(scratch.path / "target");
  fs::copy_file("/bin/sleep", scratch.path / "target" / "busy");
  write_text(scratch / "source/busy", "#!/bin/sh\nnew\n");
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl((scratch / "target/busy").c_str(), "busy", "30", nullptr);
    ::_exit(127);
  }
  ::usleep(200000);

  auto failures = file_copy::merge_tree(scratch / "source", scratch / "target");
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  // Once "Text file busy" when it was rewritten in place.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(read_text(scratch / "target/busy"), "#!/bin/sh\nnew\n");
  EXPECT_EQ(read_text(scratch / "target/run"), "#!/bin/sh\n");
}

}  // namespace
