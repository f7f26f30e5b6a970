#include "platform/process/installation_lock.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/base/unique_fd.hpp"

namespace {

// The system's folder for the state of running programs, which only root can
// write in (unlike /run/lock, where any local user could create the lock
// file first and so block every installation).
constexpr const char* lock_folder = "/run";

// The failure for what is at the lock file's name but is not a lock file of
// this user's own: a symbolic link, a FIFO, a folder, a hard link, another
// user's file.
Failure untrusted(const std::string& place) {
  return Failure("não foi possível usar o arquivo de trava", place,
                 "não é um arquivo comum, com um só nome, do usuário que executa o instalador");
}

}  // namespace

// The open lock file: closing its only descriptor releases the flock.
struct InstallationLock::Held {
  UniqueFd file;
};

InstallationLock::InstallationLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstallationLock::InstallationLock(InstallationLock&& other) noexcept = default;
InstallationLock& InstallationLock::operator=(InstallationLock&& other) noexcept = default;
InstallationLock::~InstallationLock() = default;

std::optional<InstallationLock> InstallationLock::try_acquire(const std::string& installation_directory) {
  return try_acquire_at(place_for(installation_directory));
}

std::optional<InstallationLock> InstallationLock::try_acquire_at(const std::string& place) {
  // Where another user could have written first, what they left at this
  // name is never followed (a link), waited on (a FIFO) or trusted (their
  // file, a hard link to someone else's). The descriptor is not inherited, so that a
  // service that the setup commands start does not hold the lock on.
  UniqueFd file(::open(place.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  // O_NOFOLLOW's answer for a symbolic link at that name.
  if (!file && errno == ELOOP) throw untrusted(place);
  if (!file) throw Failure("não foi possível abrir o arquivo de trava", place, last_system_error());
  struct stat status;
  if (::fstat(file.get(), &status) != 0)
    throw Failure("não foi possível ler o arquivo de trava", place, last_system_error());
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) throw untrusted(place);
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) throw Failure("não foi possível travar o arquivo de trava", place, last_system_error());
  }
  return InstallationLock(std::make_unique<Held>(std::move(file)));
}

std::string InstallationLock::place_for(const std::string& installation_directory) {
  struct stat status;
  if (::stat(lock_folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return std::string(lock_folder) + "/pulvane-installer.lock";
  return installation_directory + ".lock";
}
