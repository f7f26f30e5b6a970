#pragma once

#include <memory>
#include <optional>
#include <string>

// One installation at a time on this machine: every installer takes this lock
// once a role is chosen and holds it until the role's installation ends. On
// POSIX it is an exclusive flock on a lock file in /run, where only root
// creates files (beside the installation directory where /run is missing or
// others can write in it); on Windows a mutex in
// the Global namespace, so that it holds across the users' sessions. The
// system releases it when the process ends, however it ends, and no child
// process inherits it.
class InstallationLock {
 public:
  // Takes the lock that guards installations into `installation_directory`
  // (place_for), or nothing when another process holds it. Throws Failure.
  static std::optional<InstallationLock> try_acquire(const std::string& installation_directory);

  // Takes the lock at `place` (a lock file's path on POSIX, a mutex's name on
  // Windows), or nothing when another process, or on POSIX another open of the
  // same file, holds it or is replacing what stood at the lock file's name.
  // On POSIX, what stands there but is not a regular file of the effective
  // user with one link (another user's file, a symbolic link, a FIFO, an empty
  // folder) is replaced by a fresh lock file where only the folder's owner,
  // root or the effective user, can write; elsewhere, and for a folder that
  // holds anything, it throws Failure naming it. So does a lock file that
  // cannot be opened, and any failure of the system's but "already held".
  static std::optional<InstallationLock> try_acquire_at(const std::string& place);

  // Where the lock for installations into `installation_directory` is: on
  // POSIX "/run/pulvane-installer.lock", or the directory's name with
  // ".lock" beside it where /run is not a folder that only root writes in; on Windows the mutex
  // "Global\PulvaneInstaller".
  static std::string place_for(const std::string& installation_directory);

  InstallationLock(InstallationLock&& other) noexcept;
  InstallationLock& operator=(InstallationLock&& other) noexcept;
  // Releases the lock; on Windows on the thread that took it, which owns the mutex.
  ~InstallationLock();

 private:
  // What the system's part holds while the lock is taken.
  struct Held;

  explicit InstallationLock(std::unique_ptr<Held> held);

  std::unique_ptr<Held> held_;
};
