// The lock file on POSIX: held against other processes, never inherited, safe
// in a folder where other users write (/run/lock is world-writable), and taken
// back from what another user left at its name once only its folder's owner
// can write there.

#include "platform/process/installation_lock.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

using ::testing::AllOf;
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

// What another user may have left at the lock file's name while others could
// write in its folder. `victim` is a file of the test's ("kept"); nothing may
// reach it, and "absent" must stay absent. Where only the folder's owner can
// write, each is replaced by a lock file but a folder that holds anything.
const struct {
  const char* planted;
  std::function<int(const ScratchFolder&, const std::string&)> plant;
  bool needs_root = false;
  bool replaced_where_only_its_owner_writes = true;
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
    {"an empty folder", [](const ScratchFolder&, const std::string& place) { return ::mkdir(place.c_str(), 0777); }},
    {"a folder that holds a file",
     [](const ScratchFolder&, const std::string& place) {
       if (::mkdir(place.c_str(), 0777) != 0) return -1;
       write_text(place + "/inside", "kept");
       return 0;
     },
     false, false},
    {"another user's file",
     [](const ScratchFolder&, const std::string& place) {
       write_text(place, "theirs");
       return ::chown(place.c_str(), 1234, 1234);
     },
     true},
};

// A scratch folder with the lock file's place and a victim in it, whose own
// mode is `mode` (0755: only its owner writes) and whose owner is `owner`.
struct LockFolder {
  ScratchFolder scratch;
  std::string place = scratch / "installation.lock";

  explicit LockFolder(mode_t mode, uid_t owner = ::geteuid()) {
    write_text(scratch / "victim", "kept");
    ::chmod(scratch.path.c_str(), mode);
    ::chown(scratch.path.c_str(), owner, static_cast<gid_t>(-1));
  }

  // What stands at the lock's name and the victim's, the names in the folder,
  // and what a folder at the lock's name holds.
  struct Seen {
    struct stat at_place, victim;
    std::vector<std::string> names, inside;
  };
  Seen look() const {
    Seen seen{status_of(place, false), status_of(scratch / "victim", false), names_in(scratch.path), {}};
    if (S_ISDIR(seen.at_place.st_mode)) seen.inside = names_in(place);
    return seen;
  }
};

const std::vector<std::string> lock_and_victim = {"installation.lock", "victim"};

// The failure of a lock file that is not the installer's own, naming `place`.
auto refused_as_untrusted(const std::string& place) {
  return ThrowsMessage<Failure>(AllOf(HasSubstr(::quoted(place)), HasSubstr("não é um arquivo comum")));
}

TEST(InstallationLockFile, ReplacesWhatAnotherUserLeftWhereOnlyItsFoldersOwnerWrites) {
  for (const auto& [planted, plant, needs_root, replaced] : plantings) {
    SCOPED_TRACE(planted);
    if (needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    LockFolder folder(0755);
    ASSERT_EQ(plant(folder.scratch, folder.place), 0);
    const LockFolder::Seen before = folder.look();
    if (!replaced) {
      EXPECT_THAT([&] { InstallationLock::try_acquire_at(folder.place); }, refused_as_untrusted(folder.place));
      const LockFolder::Seen after = folder.look();
      EXPECT_EQ(after.at_place.st_ino, before.at_place.st_ino);
      EXPECT_EQ(after.names, before.names);
      EXPECT_EQ(after.inside, before.inside);
      EXPECT_EQ(read_text(folder.place + "/inside"), "kept");
      EXPECT_EQ(read_text(folder.scratch / "victim"), "kept");
      continue;
    }
    const auto lock = InstallationLock::try_acquire_at(folder.place);
    ASSERT_TRUE(lock);
    // Another open of the lock file is refused while the first holds it.
    EXPECT_FALSE(InstallationLock::try_acquire_at(folder.place));

    const LockFolder::Seen after = folder.look();
    EXPECT_TRUE(S_ISREG(after.at_place.st_mode));
    EXPECT_EQ(after.at_place.st_mode & 07777, 0600u);
    EXPECT_EQ(after.at_place.st_uid, ::geteuid());
    EXPECT_EQ(after.at_place.st_nlink, 1u);
    EXPECT_EQ(after.at_place.st_size, 0);
    // Nothing beside it: no hidden file of the replacement is left.
    EXPECT_EQ(after.names, lock_and_victim);
    EXPECT_EQ(read_text(folder.scratch / "victim"), "kept");
    EXPECT_EQ(after.victim.st_nlink, 1u);
    EXPECT_FALSE(std::filesystem::exists(folder.scratch / "absent"));
  }
}

// Folders where someone else than their owner, or an owner who is neither
// root nor the effective user, can write.
const struct {
  const char* folder;
  mode_t mode;
  uid_t owner = ::geteuid();
} open_folders[] = {
    {"a folder where everyone writes, sticky like /tmp", 01777},
    {"a folder where its group writes", 0775},
    {"another user's folder", 0755, 1234},
};

TEST(InstallationLockFile, RefusesWhatAnotherUserCouldHavePlantedWhereOthersWrite) {
  for (const auto& [open_folder, mode, owner] : open_folders)
    for (const auto& [planted, plant, needs_root, replaced] : plantings) {
      SCOPED_TRACE(std::string(planted) + " in " + open_folder);
      if ((needs_root || owner != ::geteuid()) && ::geteuid() != 0) continue;
      LockFolder folder(mode, owner);
      ASSERT_EQ(plant(folder.scratch, folder.place), 0);
      const LockFolder::Seen before = folder.look();
      EXPECT_THAT([&] { InstallationLock::try_acquire_at(folder.place); }, refused_as_untrusted(folder.place));
      const LockFolder::Seen after = folder.look();
      EXPECT_EQ(after.at_place.st_ino, before.at_place.st_ino);
      EXPECT_EQ(after.at_place.st_mode, before.at_place.st_mode);
      EXPECT_EQ(after.at_place.st_uid, before.at_place.st_uid);
      EXPECT_EQ(after.names, before.names);
      EXPECT_EQ(after.inside, before.inside);
      EXPECT_EQ(read_text(folder.scratch / "victim"), "kept");
      EXPECT_FALSE(std::filesystem::exists(folder.scratch / "absent"));
    }
}

// Installers that start at once on another user's file at the lock's name,
// where only the folder's owner writes: one of them holds the lock, on the
// file that the lock's name leads to, so that a later installer is refused.
// Each child answers 'H' (held), 'N' (refused) or 'F' (failed).
TEST(InstallationLockFile, HasOneHolderWhenInstallersReplaceWhatWasLeftAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  constexpr int rounds = 40, installers = 4;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    LockFolder folder(0755);
    write_text(folder.place, "theirs");
    ASSERT_EQ(::chown(folder.place.c_str(), 1234, 1234), 0);
    // The children start together when `go` closes, and a holder keeps the
    // lock until `release` does, which each reads as its error stream.
    int go[2], answers[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<ForkedChild> children;
    for (int index = 0; index < installers; ++index)
      children.emplace_back(
          go[0], answers[1],
          [&] {
            char byte;
            while (::read(0, &byte, 1) > 0) {
            }
            std::optional<InstallationLock> lock;
            try {
              lock = InstallationLock::try_acquire_at(folder.place);
            } catch (const Failure&) {
              ::write(1, "F", 1);
              ::_exit(0);
            }
            ::write(1, lock ? "H" : "N", 1);
            while (::read(2, &byte, 1) > 0) {
            }
          },
          release[0]);
    ::close(go[0]);
    ::close(answers[1]);
    ::close(release[0]);
    ::close(go[1]);
    std::string said;
    char answer;
    while (said.size() < installers && ::read(answers[0], &answer, 1) == 1) said += answer;
    EXPECT_EQ(std::count(said.begin(), said.end(), 'H'), 1) << said;
    EXPECT_EQ(said.find('F'), std::string::npos) << said;
    EXPECT_FALSE(InstallationLock::try_acquire_at(folder.place));
    ::close(release[1]);
    for (auto& child : children) EXPECT_EQ(child.wait(), 0);
    ::close(answers[0]);
    EXPECT_EQ(folder.look().names, lock_and_victim);
  }
}

}  // namespace
