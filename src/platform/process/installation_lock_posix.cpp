#include "platform/process/installation_lock.hpp"

#include <cerrno>
#include <random>
#include <string_view>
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

// How many times the lock file is opened: what its name holds can change
// between the open and the flock (a replacement, a removal by hand).
constexpr int open_attempts = 8;

// How many hidden names are tried for a fresh lock file before giving up.
constexpr int name_attempts = 16;

// The failure for what is at the lock file's name but is not a lock file of
// this user's own: a symbolic link, a FIFO, a folder, a hard link, another
// user's file.
Failure untrusted(const std::string& place) {
  return Failure("não foi possível usar o arquivo de trava", place,
                 "não é um arquivo comum, com um só nome, do usuário que executa o instalador");
}

// The lock file's folder, held open so that every step acts on the folder
// that was checked, and the lock file's name in it.
struct Folder {
  UniqueFd fd;
  std::string name;
  // Whether no one but its owner, root or the effective user, can write in it:
  // then nothing can be planted at the lock's name any more, and what another
  // user left there while others could write is replaced rather than refused.
  bool owners_only = false;
};

// Opens the folder of the lock file at `place`, only to name things in it
// (O_PATH), and tells whether only its owner can write in it.
Folder open_folder(const std::string& place) {
  const std::size_t slash = place.rfind('/');
  const std::string path = slash == std::string::npos ? "." : slash == 0 ? "/" : place.substr(0, slash);
  Folder folder{UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                place.substr(slash == std::string::npos ? 0 : slash + 1)};
  if (!folder.fd) throw Failure("não foi possível abrir o arquivo de trava", place, last_system_error());
  struct stat status;
  if (::fstat(folder.fd.get(), &status) != 0)
    throw Failure("não foi possível ler a pasta do arquivo de trava", place, last_system_error());
  folder.owners_only = (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
                       (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return folder;
}

// Whether `status` is that of a lock file of the installer's own: a regular
// file of the effective user's with one name.
bool is_own(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Opens the lock file, made if missing, or nothing when what stands at its
// name is not the installer's own: that is never followed (a link), waited on
// (a FIFO) or trusted (another user's file, a hard link to someone else's),
// but replaced or refused. The descriptor is not inherited, so that a service
// that the setup commands start does not hold the lock on.
UniqueFd open_own(const Folder& folder, const std::string& place) {
  UniqueFd file(::openat(folder.fd.get(), folder.name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  // O_NOFOLLOW's answer for a symbolic link, open's for a folder and for a
  // socket.
  if (!file && (errno == ELOOP || errno == EISDIR || errno == ENXIO)) return file;
  if (!file) throw Failure("não foi possível abrir o arquivo de trava", place, last_system_error());
  struct stat status;
  if (::fstat(file.get(), &status) != 0)
    throw Failure("não foi possível ler o arquivo de trava", place, last_system_error());
  if (!is_own(status)) file.reset();
  return file;
}

// Takes the flock on `file` without waiting: false when another holds it.
bool take_flock(int file, const std::string& place) {
  while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw Failure("não foi possível travar o arquivo de trava", place, last_system_error());
  }
  return true;
}

// Whether the lock's name still leads to `file`, the descriptor just locked:
// a flock on a file that no longer stands there keeps no one out, since later
// installers open what stands there now. A replacement leaves a lock file of
// the installer's own in place; a removal or a rename by hand between the open
// and the flock does not.
bool still_named(const Folder& folder, int file, const std::string& place) {
  struct stat held, named;
  if (::fstat(file, &held) != 0) throw Failure("não foi possível ler o arquivo de trava", place, last_system_error());
  if (::fstatat(folder.fd.get(), folder.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw Failure("não foi possível ler o arquivo de trava", place, last_system_error());
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A fresh, empty lock file under a hidden name of its own beside the lock's
// (".NAME.RANDOM"), made where nothing stands, without following a link.
// Nothing stays at the hidden name: it is moved to the lock's, or removed.
class FreshFile {
 public:
  FreshFile(const Folder& folder, const std::string& place) : folder_(folder) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
      name_ = hidden_name();
      UniqueFd file(
          ::openat(folder_.fd.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file) return;
      if (errno != EEXIST) break;
    }
    const std::error_code error = last_system_error();
    name_.clear();
    throw Failure("não foi possível criar o arquivo de trava", place, error);
  }
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile() {
    if (!name_.empty()) ::unlinkat(folder_.fd.get(), name_.c_str(), 0);
  }

  // Renames it over whatever stands at the lock's name but a folder.
  std::error_code move_to_lock_name() {
    if (::renameat(folder_.fd.get(), name_.c_str(), folder_.fd.get(), folder_.name.c_str()) != 0)
      return last_system_error();
    name_.clear();
    return {};
  }

 private:
  // "." and the lock's name, a dot and eight random letters or digits.
  std::string hidden_name() const {
    static constexpr std::string_view characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = "." + folder_.name + ".";
    for (int index = 0; index < 8; ++index) name += characters[random() % characters.size()];
    return name;
  }

  const Folder& folder_;
  std::string name_;
};

// Takes the flock on the folder itself, which makes one installer at a time
// look at what stands at the lock's name and replace it: a replacement that
// acted on what it saw before another one's would replace the lock file that
// this other made and may hold. Nothing when another installer holds it now
// (or another program: any user who can read the folder can flock it, which
// delays only the replacement of what was left, never a run that finds its
// own lock file).
UniqueFd take_folder(const Folder& folder, const std::string& place) {
  UniqueFd guard(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!guard) throw Failure("não foi possível abrir a pasta do arquivo de trava", place, last_system_error());
  if (!take_flock(guard.get(), place)) guard.reset();
  return guard;
}

// Removes the folder at the lock's name if it is empty; a folder that holds
// anything stays, refused: nothing in it is removed.
void remove_empty_folder(const Folder& folder, const std::string& place) {
  if (::unlinkat(folder.fd.get(), folder.name.c_str(), AT_REMOVEDIR) == 0) return;
  if (errno == ENOTEMPTY || errno == EEXIST) throw untrusted(place);
  throw Failure("não foi possível substituir o arquivo de trava", place, last_system_error());
}

// Puts a fresh lock file at the lock's name in place of what stands there,
// which is not the installer's own: a folder only once it is removed, empty.
// Done under the folder's flock, where nothing else changes what the lock's
// name holds, but an open that makes the file where the name is free.
void replace_under_folder_flock(const Folder& folder, const std::string& place) {
  struct stat status;
  if (::fstatat(folder.fd.get(), folder.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Free: the next open makes the file.
    if (errno == ENOENT) return;
    throw Failure("não foi possível ler o arquivo de trava", place, last_system_error());
  }
  // Another installer's replacement, done before this one took the flock.
  if (is_own(status)) return;
  if (S_ISDIR(status.st_mode)) return remove_empty_folder(folder, place);
  FreshFile fresh(folder, place);
  if (std::error_code error = fresh.move_to_lock_name())
    throw Failure("não foi possível substituir o arquivo de trava", place, error);
}

// Replaces what is not the installer's own at the lock's name, where only the
// folder's owner can write; elsewhere it stays, refused. False when another
// installer is replacing it now, which then takes the lock.
bool replace(const Folder& folder, const std::string& place) {
  if (!folder.owners_only) throw untrusted(place);
  const UniqueFd guard = take_folder(folder, place);
  if (!guard) return false;
  replace_under_folder_flock(folder, place);
  return true;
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

// Opens the lock file and takes its flock; what is not the installer's own at
// its name is replaced first, or refused. A flock on a file that has left the
// name meanwhile is dropped and the file opened again, a few times.
std::optional<InstallationLock> InstallationLock::try_acquire_at(const std::string& place) {
  const Folder folder = open_folder(place);
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    UniqueFd file = open_own(folder, place);
    if (!file) {
      if (!replace(folder, place)) return std::nullopt;
      continue;
    }
    if (!take_flock(file.get(), place)) return std::nullopt;
    if (still_named(folder, file.get(), place)) return InstallationLock(std::make_unique<Held>(std::move(file)));
  }
  throw Failure("não foi possível travar o arquivo de trava", place, "foi trocado ou removido a cada tentativa");
}

std::string InstallationLock::place_for(const std::string& installation_directory) {
  struct stat status;
  if (::stat(lock_folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
      (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return std::string(lock_folder) + "/pulvane-installer.lock";
  return installation_directory + ".lock";
}
