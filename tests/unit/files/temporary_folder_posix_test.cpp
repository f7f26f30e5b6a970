// The temporary folder's POSIX modes, and links in it.

#include "platform/files/temporary_folder.hpp"

#include <string>

#include <gtest/gtest.h>

#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// The folder with mode 0500 keeps an ordinary owner from deleting what is in it, so the removal
// has to cope with that as well as with the read-only file.
TEST(TemporaryFolder, IsPrivateAndGoesWithEverythingInIt) {
  ScratchFolder scratch;
  write_text(scratch / "outside", "stays");
  std::string path;
  {
    TemporaryFolder folder;
    // Copied out because the folder object is gone when the path is checked.
    path = folder.path();
    EXPECT_TRUE(path.starts_with("/tmp/"));
    EXPECT_EQ(status_of(path).st_mode & 07777, 0700u);
    fs::create_directories(path + "/Concentrator/locked");
    write_text(path + "/Concentrator/locked/file", "x");
    ::chmod((path + "/Concentrator/locked/file").c_str(), 0400);
    ::chmod((path + "/Concentrator/locked").c_str(), 0500);
    // A link is removed, never followed.
    fs::create_symlink(scratch.path, path + "/Concentrator/link");
  }
  EXPECT_FALSE(fs::exists(path));
  // Had the removal gone through Concentrator/link, this file would be lost.
  EXPECT_EQ(read_text(scratch / "outside"), "stays");
}

}  // namespace
