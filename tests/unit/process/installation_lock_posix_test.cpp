// The lock file on POSIX: held against other processes, never inherited, and
// safe in a folder where other users write (/run/lock is world-writable).

#include "platform/process/installation_lock.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "forked_child.hpp"
#include "platform/base/failure.hpp"
#include "platform/process/process.hpp"
#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(InstallationLockFile, IsMadePrivateToItsOwnerAndOutlivesTheLock) {
  ScratchFolder scratch;
  const std::string place = scratch / "installation.lock";
  ASSERT_TRUE(InstallationLock::try_acquire_at(place));
  const struct stat status = status_of(place, false);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  // The file stays: removing it could let two processes lock two different files.
  EXPECT_TRUE(InstallationLock::try_acquire_at(place));
}

TEST(InstallationLockFile, IsRefusedWhileAnotherProcessHoldsItsFlock) {
  ScratchFolder scratch;
  const std::string place = scratch / "installation.lock";
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  ForkedChild holder(release[0], held[1], [&] {
    int fd = ::open(place.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    ::write(1, "held", 4);
    char end;
    while (::read(0, &end, 1) > 0) {
    }
  });
  ::close(held[1]);
  ::close(release[0]);
  char word[4];
  ASSERT_EQ(::read(held[0], word, sizeof word), 4);
  EXPECT_FALSE(InstallationLock::try_acquire_at(place));

  ::close(release[1]);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(InstallationLock::try_acquire_at(place));
  ::close(held[0]);
}

// A service that a setup command starts must not keep the lock after the run.
TEST(InstallationLockFile, IsNotInheritedByChildProcesses) {
  ScratchFolder scratch;
  const std::string place = std::filesystem::absolute(scratch / "installation.lock").string();
  const auto lock = InstallationLock::try_acquire_at(place);
  ASSERT_TRUE(lock);
  const std::string script = "for fd in /proc/$$/fd/*; do [ \"$(readlink \"$fd\")\" != \"$1\" ] || exit 1; done";
  EXPECT_EQ(process::run("sh", {"-c", script, "sh", place}), 0);
}

// What another user may have left at the lock file's name. `victim` is a file
// of the test's ("kept"); nothing may reach it, and "absent" must stay absent.
const struct {
  const char* planted;
  std::function<int(const ScratchFolder&, const std::string&)> plant;
  bool needs_root = false;
} plantings[] = {
    {"a symbolic link to a file",
     [](const ScratchFolder& scratch, const std::string& place) {
       return ::symlink((scratch / "victim").c_str(), place.c_str());
     }},
    {"a symbolic link to nothing",
     [](const ScratchFolder& scratch, const std::string& place) {
       return ::symlink((scratch / "absent").c_str(), place.c_str());
     }},
    {"a hard link to another file",
     [](const ScratchFolder& scratch, const std::string& place) {
       return ::link((scratch / "victim").c_str(), place.c_str());
     }},
    {"a FIFO", [](const ScratchFolder&, const std::string& place) { return ::mkfifo(place.c_str(), 0666); }},
    {"a folder", [](const ScratchFolder&, const std::string& place) { return ::mkdir(place.c_str(), 0777); }},
    {"another user's file",
     [](const ScratchFolder&, const std::string& place) {
       write_text(place, "");
       return ::chown(place.c_str(), 1234, 1234);
     },
     true},
};

TEST(InstallationLockFile, RefusesWhatAnotherUserCouldHavePlantedAtItsName) {
  for (const auto& [planted, plant, needs_root] : plantings) {
    SCOPED_TRACE(planted);
    if (needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    ScratchFolder scratch;
    const std::string place = scratch / "installation.lock";
    write_text(scratch / "victim", "kept");
    ASSERT_EQ(plant(scratch, place), 0);
    EXPECT_THAT([&] { InstallationLock::try_acquire_at(place); }, ThrowsMessage<Failure>(HasSubstr(quoted(place))));
    EXPECT_EQ(read_text(scratch / "victim"), "kept");
    EXPECT_FALSE(std::filesystem::exists(scratch / "absent"));
  }
}

}  // namespace
