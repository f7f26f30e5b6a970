// Whole-file replacement with what only POSIX keeps: modes, owners and groups,
// symbolic links, times to the nanosecond, readers of the earlier file.

#include "platform/files/file_replace.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The mask 07777 drops the file type from st_mode but keeps the set-id and sticky bits, so 0600
// also says that none of those is set. The exact listing fails if a temporary file stays beside
// the new one.
TEST(WriteDurably, ANewFileIsPrivateToItsOwner) {
  ScratchFolder scratch;
  file_replace::write_durably(scratch / "ConfigClient.json", "{\"a\": 1}");
  EXPECT_EQ(read_text(scratch / "ConfigClient.json"), "{\"a\": 1}");
  EXPECT_EQ(status_of(scratch / "ConfigClient.json").st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(scratch.path), std::vector<std::string>{"ConfigClient.json"});
}

TEST(WriteDurably, AnExistingFileKeepsItsModeOwnerAndGroup) {
  ScratchFolder scratch;
  write_text(scratch / "ConfigClient.json", "old and longer content");
  ::chmod((scratch / "ConfigClient.json").c_str(), 0640);
  // Giving a file to arbitrary ids takes root, so owner and group are checked only in such a run;
  // otherwise the mode alone is.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown((scratch / "ConfigClient.json").c_str(), 1234, 5678), 0);
  }

  // The new text is shorter than the old one, so writing over the old bytes without truncating
  // would leave a tail that the comparison catches.
  file_replace::write_durably(scratch / "ConfigClient.json", "new");
  auto status = status_of(scratch / "ConfigClient.json");
  EXPECT_EQ(read_text(scratch / "ConfigClient.json"), "new");
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (as_root) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }
  EXPECT_EQ(names_in(scratch.path), std::vector<std::string>{"ConfigClient.json"});
}

TEST(WriteDurably, ALinkStaysAndTheFileItLeadsToIsReplaced) {
  struct Case {
    const char* link_target;
    const char* real_file;
  } cases[] = {
      {"real/ConfigClient.json", "real/ConfigClient.json"},
      {"second-link", "real/ConfigClient.json"},  // a link to a link
      {"real/not-yet.json", "real/not-yet.json"},  // a link to nothing yet
  };
  for (const auto& [link_target, real_file] : cases) {
    // A fresh folder for each case, because each one replaces or adds a file under real.
    ScratchFolder scratch;
    fs::create_directory(scratch.path / "real");
    write_text(scratch / "real/ConfigClient.json", "old");
    ::chmod((scratch / "real/ConfigClient.json").c_str(), 0644);
    // Relative link targets are resolved from the folder that holds the link, so this leads to
    // scratch/real.
    fs::create_symlink("real/ConfigClient.json", scratch.path / "second-link");
    fs::create_symlink(link_target, scratch.path / "ConfigClient.json");

    file_replace::write_durably(scratch / "ConfigClient.json", "new");
    // read_symlink does not follow the link, and throws if a regular file has taken its place.
    EXPECT_EQ(fs::read_symlink(scratch.path / "ConfigClient.json"), link_target);
    EXPECT_EQ(read_text(scratch / real_file), "new") << link_target;
    // The link to nothing yet adds not-yet.json beside the existing ConfigClient.json, hence two
    // names; the other cases replace that one file. A leftover temporary file would raise either
    // count.
    EXPECT_EQ(names_in(scratch.path / "real").size(), std::string(real_file) == "real/not-yet.json" ? 2u : 1u);
  }
}

TEST(WriteDurably, AFolderInThePlaceOfTheFileIsAFailureAndStaysAsItWas) {
  ScratchFolder scratch;
  fs::create_directory(scratch.path / "folder");
  EXPECT_THAT([&] { file_replace::write_durably(scratch / "folder", "new"); },
              ThrowsMessage<Failure>(HasSubstr(quoted(scratch / "folder"))));
  EXPECT_EQ(names_in(scratch.path), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(scratch.path / "folder"));
}

TEST(ReplaceWithCopy, TheNewFileTakesTheSourcesModeAndTimesAndReadersKeepTheOldOne) {
  ScratchFolder scratch;
  write_text(scratch / "libnew.so", "new library");
  ::chmod((scratch / "libnew.so").c_str(), 0755);
  // Access time first, then modification time. The 1 and 2 nanoseconds would be lost by a copy
  // that rounds to microseconds.
  set_times(scratch / "libnew.so", {1500000000, 1}, {1600000000, 2});
  fs::create_directory(scratch.path / "lib");
  write_text(scratch / "lib/real.so.40.2.0", "old library");
  fs::create_symlink("real.so.40.2.0", scratch.path / "lib" / "lib.so.40");
  // Opened before the replacement, so this descriptor stays on the earlier file; overwriting that
  // file in place would show the new bytes through it.
  const int reader = ::open((scratch / "lib/real.so.40.2.0").c_str(), O_RDONLY);

  file_replace::replace_with_copy(scratch / "libnew.so", scratch / "lib/lib.so.40");
  // Before anything reads the new file and so changes its access time.
  auto status = status_of(scratch / "lib/real.so.40.2.0");
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(same_time(status.st_mtim, {1600000000, 2}));
  EXPECT_TRUE(same_time(status.st_atim, {1500000000, 1}));
  EXPECT_EQ(fs::read_symlink(scratch.path / "lib" / "lib.so.40"), "real.so.40.2.0");
  EXPECT_EQ(read_text(scratch / "lib/lib.so.40"), "new library");
  char seen[32] = {};
  // Both texts are 11 bytes long, so the count alone cannot tell old from new; the comparison
  // below does. The zeroed buffer of 32 bytes keeps the text terminated.
  EXPECT_EQ(::pread(reader, seen, sizeof seen, 0), 11);
  EXPECT_EQ(std::string(seen), "old library");
  ::close(reader);
  EXPECT_EQ(names_in(scratch.path / "lib"), (std::vector<std::string>{"lib.so.40", "real.so.40.2.0"}));
}

}  // namespace
