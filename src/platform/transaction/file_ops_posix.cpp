/*
 * Carries out the file operations with POSIX and Linux calls. Operations that change names,
 * contents or status ask the gate first and, when refused, answer its error without going on to
 * the system call, but for a write told to stop halfway. A NewFile is created, filled through
 * write or append_from, then closed by finish; dropped before finish succeeds, it removes its
 * file. Failures are taken from errno, so no other call may come between the one that failed and
 * last_system_error.
 */
#include "platform/transaction/file_ops.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/unique_fd.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/fault_gate.hpp"

namespace file_ops {

using file_system::join;
using file_system::parent_of;
namespace {

Time time_of(const timespec& time) { return {time.tv_sec, static_cast<std::uint32_t>(time.tv_nsec)}; }
timespec timespec_of(const Time& time) { return {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}; }

Status status_of(const struct stat& status) {
  // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes
  // 0644.
  return {static_cast<std::uint32_t>(status.st_mode & 07777), time_of(status.st_atim), time_of(status.st_mtim)};
}

}  // namespace

namespace {

Found found_at(const std::string& path, std::error_code& error, bool follow) {
  struct stat status;
  Found found;
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
    // A missing path is an answer (absent, no error), while another failure also leaves the kind
    // absent: callers must look at `error` before trusting it.
    if (errno != ENOENT) error = last_system_error();
    return found;
  }
  if (S_ISREG(status.st_mode))
    found.kind = Found::Kind::file;
  else if (S_ISDIR(status.st_mode))
    found.kind = Found::Kind::directory;
  else if (S_ISLNK(status.st_mode))
    found.kind = Found::Kind::link;
  else
    found.kind = Found::Kind::other;
  found.size = static_cast<std::uint64_t>(status.st_size);
  // This tells something about files only: on many file systems a folder's link count also counts
  // its subfolders.
  found.single_name = status.st_nlink <= 1;
  found.status = status_of(status);
  found.device = status.st_dev;
  found.index = status.st_ino;
  found.owner = status.st_uid;
  found.group = status.st_gid;
  return found;
}

}  // namespace

Found look_at(const std::string& path, std::error_code& error) { return found_at(path, error, false); }

Found look_through(const std::string& path, std::error_code& error) { return found_at(path, error, true); }

// Resolves the path only when a link stands there. A link that leads to nothing gives the path it
// names with the kind absent; if resolving fails, `found` still describes the link itself.
Located locate(const std::string& path, std::error_code& error) {
  Located located{path, look_at(path, error)};
  if (error || located.found.kind != Found::Kind::link) return located;
  located.path = final_target(path, error);
  if (!error) located.found = look_at(located.path, error);
  return located;
}

std::string final_target(const std::string& path, std::error_code& error) {
  auto final = posix_file::final_target(path);
  error = final.failure;
  if (error || final.path == path) return final.path;
  // A relative link leaves "." and ".." in the path: the journal names only clean ones.
  std::unique_ptr<char, decltype(&::free)> folder(::realpath(parent_of(final.path).c_str(), nullptr), &::free);
  // Only the folder is resolved, since the last name may not exist yet: a link /a/b to ../c/f
  // gives /a/../c/f, whose folder resolves to /c, so the answer is /c/f. If the folder does not
  // exist either, the path stays as it was.
  return folder ? join(folder.get(), final.path.substr(final.path.find_last_of('/') + 1)) : final.path;
}

struct NewFile::Open {
  UniqueFd fd;
  // Where the next write goes. Written with pwrite, so that a trace of the
  // run tells a staged file's writes from those of the console and the journal.
  off_t offset = 0;
};

NewFile::NewFile(const std::string& folder, std::error_code& error, Access, Place how)
    : open_(std::make_unique<Open>()) {
  // A refusal leaves `path_` empty and no descriptor open, so the caller must check `error` before
  // writing.
  if (auto refused = gate::ask("create", folder)) {
    error = refused.error;
    return;
  }
  const auto create = [this](const std::string& path) {
    // O_EXCL makes the open fail with EEXIST if anything holds the name, even a dangling link, so
    // no existing file is ever written to. Mode 0600 keeps the contents private until finish()
    // sets the final mode.
    open_->fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return open_->fd ? Attempt::made : errno == EEXIST ? Attempt::name_taken : Attempt::failed;
  };
  // A given path gets a single try: a name already taken there is a failure (EEXIST), where a
  // fresh name would be drawn again.
  if (how == Place::at_path)
    path_ = create(folder) == Attempt::made ? folder : std::string();
  else
    path_ = create_fresh(folder, create);
  if (path_.empty()) error = last_system_error();
}

NewFile::~NewFile() {
  open_->fd.reset();
  // A finish() that failed leaves `finished_` false, so its file goes too. An empty `path_` means
  // that nothing was made.
  if (!finished_ && !path_.empty() && !gate::ask("remove", path_)) ::unlink(path_.c_str());
}

std::error_code NewFile::write(std::span<const std::byte> data) {
  if (auto refused = gate::ask("write", path_)) {
    // The half is rounded down: of 7 bytes, 3 are written. `offset` stays where it was.
    if (refused.partly) (void)posix_file::write_all_at(open_->fd.get(), data.data(), data.size() / 2, open_->offset);
    return refused.error;
  }
  if (auto error = posix_file::write_all_at(open_->fd.get(), data.data(), data.size(), open_->offset)) return error;
  open_->offset += static_cast<off_t>(data.size());
  return {};
}

std::error_code NewFile::append_from(const std::string& path, std::uint64_t size) {
  if (auto refused = gate::ask("write", path_)) return refused.error;
  UniqueFd in = posix_file::open_unseen(AT_FDCWD, path.c_str(), 0);
  if (!in) return last_system_error();
  if (auto error = posix_file::copy_contents(in.get(), open_->fd.get(), size)) return error;
  // write() goes by `offset` and not by the descriptor's position, so `offset` is set from that
  // position for a later write to follow the copied bytes.
  open_->offset = ::lseek(open_->fd.get(), 0, SEEK_CUR);
  return open_->offset < 0 ? last_system_error() : std::error_code();
}

// A length of 0 means up to the end of the file. This flag only starts the writing and covers no
// metadata, so it never stands in for a flush.
void NewFile::start_writeback() { (void)::sync_file_range(open_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

std::error_code NewFile::finish(const Found* earlier, const Status& status, bool times) {
  if (auto refused = gate::ask("finish", path_)) return refused.error;
  const int fd = open_->fd.get();
  // Before its mode is set: a change of owner clears the set-ID bits.
  static const uid_t own_user = ::geteuid();
  static const gid_t own_group = ::getegid();
  if (earlier && (earlier->owner != own_user || earlier->group != own_group) &&
      ::fchown(fd, earlier->owner, earlier->group) != 0)
    return last_system_error();
  if (::fchmod(fd, status.mode & 07777) != 0) return last_system_error();
  const timespec both[2] = {timespec_of(status.accessed), timespec_of(status.modified)};
  // The times come after all contents are in, since a later write would move the modification time
  // again.
  if (times && ::futimens(fd, both) != 0) return last_system_error();
  struct stat made;
  if (::fstat(fd, &made) != 0) return last_system_error();
  // A rename keeps this number, so the target can later be recognised as the staged file.
  index_ = made.st_ino;
  // Some file systems report a failed write only at the close, so its error counts, and the file
  // is then removed by the destructor.
  if (auto error = open_->fd.close()) return error;
  finished_ = true;
  return {};
}

struct ReadFile::Open {
  UniqueFd fd;
};

ReadFile::ReadFile(const std::string& path, std::error_code& error) : open_(std::make_unique<Open>()) {
  open_->fd = posix_file::open_unseen(AT_FDCWD, path.c_str(), 0);
  if (!open_->fd) error = last_system_error();
}

ReadFile::~ReadFile() = default;

// A signal that interrupts the read makes it try again. 0 stands for both the end and a failure,
// which only `error` tells apart; a count below `size` is not yet the end.
std::size_t ReadFile::read(void* buffer, std::size_t size, std::error_code& error) {
  for (;;) {
    const ssize_t count = ::read(open_->fd.get(), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    error = last_system_error();
    return 0;
  }
}

Status ReadFile::status(std::error_code& error) const {
  struct stat now;
  if (::fstat(open_->fd.get(), &now) == 0) return status_of(now);
  error = last_system_error();
  return {};
}

// The gate is given the target, since the staged name is random. Both names must lie on one file
// system, or rename fails with EXDEV; a rename that fails leaves the target as it was.
std::error_code rename_over(const std::string& from, const std::string& to) {
  if (auto refused = gate::ask("rename", to)) return refused.error;
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_system_error();
}

// The backup is a second name of the same file, so no contents are copied. If the target is file 7
// and the staged one file 9, then after the link and rename_over the target is 9 and the backup
// still 7. A backup name already taken fails.
std::error_code keep_backup(const std::string& target, const std::string& backup) {
  if (auto refused = gate::ask("link", target)) return refused.error;
  return ::link(target.c_str(), backup.c_str()) == 0 ? std::error_code() : last_system_error();
}

// Both names must exist. The same call made again puts both files back under their first names.
std::error_code exchange(const std::string& staged, const std::string& target) {
  if (auto refused = gate::ask("exchange", target)) return refused.error;
  return ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0 ? std::error_code()
                                                                                              : last_system_error();
}

bool exchanges_names(const std::string& folder, std::error_code& error) {
  NewFile first(folder, error);
  if (error) return false;
  NewFile second(folder, error);
  if (error) return false;
  // After the swap both paths still name an empty file, so the two destructors remove both,
  // whether it worked or not.
  error = exchange(first.path(), second.path());
  // These codes mean that the file system cannot do it, which is an answer and no failure: EINVAL
  // gives false with no error, EIO gives false with `error` set.
  if (error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
      error == std::errc::operation_not_supported) {
    error.clear();
    return false;
  }
  return !error;
}

std::error_code flush_folder(const std::string& path) {
  if (auto refused = gate::ask("flush", path)) return refused.error;
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno == ENOENT ? std::error_code() : last_system_error();
  if (::fsync(folder.get()) != 0) return last_system_error();
  return {};
}

bool is_separator(char character) { return character == '/'; }

std::size_t root_length(std::string_view path) { return path.starts_with('/') ? 1 : 0; }

std::error_code remove_file(const std::string& path) {
  if (auto refused = gate::ask("remove", path)) return refused.error;
  // A name already gone counts as removed, so a removal cut short can be run again.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return last_system_error();
}

std::error_code rename_folder(const std::string& from, const std::string& to) {
  if (auto refused = gate::ask("rename", to)) return refused.error;
  // An empty folder made at `to` meanwhile is replaced: it held nothing.
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_system_error();
}

// Works depth first, and looks with lstat, so a link to a folder is unlinked and never entered. An
// entry that fails does not stop its siblings; the first failure is the one answered.
std::error_code remove_tree(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? std::error_code() : last_system_error();
  if (!S_ISDIR(status.st_mode)) return remove_file(path);
  std::error_code first;
  for (const auto& entry : list(path, first))
    if (auto error = remove_tree(join(path, entry.name)); error && !first) first = error;
  if (auto refused = gate::ask("remove_folder", path); refused && !first) first = refused.error;
  // Once something inside has failed, the folder is kept: rmdir would most likely fail as not
  // empty.
  if (!first && ::rmdir(path.c_str()) != 0) first = last_system_error();
  return first;
}

std::error_code make_folder(const std::string& path, bool& made) {
  made = false;
  if (auto refused = gate::ask("make_folder", path)) return refused.error;
  // `made` is true only when this call created the folder, so a caller can tell its own folders
  // from those that stood before.
  made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return last_system_error();
  return {};
}

void remove_folder_if_empty(const std::string& path) {
  // rmdir itself refuses a folder that holds something, so no check is needed first, and its
  // failure is ignored.
  if (!gate::ask("remove_folder", path)) ::rmdir(path.c_str());
}

// Links are followed. Making or removing a name in a folder moves its modification time, so a
// folder takes its status after the last such change. If setting the times fails, the new mode
// stays.
std::error_code set_status(const std::string& path, const Status& status) {
  if (auto refused = gate::ask("set_status", path)) return refused.error;
  const timespec both[2] = {timespec_of(status.accessed), timespec_of(status.modified)};
  if (::chmod(path.c_str(), status.mode & 07777) != 0 || ::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
    return last_system_error();
  return {};
}

std::error_code set_mode(const std::string& path, std::uint32_t mode) {
  if (auto refused = gate::ask("set_status", path)) return refused.error;
  return ::chmod(path.c_str(), mode & 07777) == 0 ? std::error_code() : last_system_error();
}

// Stops at the first failure, leaving later file systems unflushed. With two folders on one device
// and a third on another, syncfs runs twice, and the gate is asked twice.
std::error_code flush_file_systems(const std::vector<std::string>& folders) {
  std::set<dev_t> flushed;
  for (const std::string& folder : folders) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder made and removed again by an undone commit holds nothing to flush.
    if (!fd && errno == ENOENT) continue;
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0) return last_system_error();
    // A target reached through a link may lie on another file system: each is flushed once.
    if (!flushed.insert(status.st_dev).second) continue;
    if (auto refused = gate::ask("flush", folder)) return refused.error;
    if (::syncfs(fd.get()) != 0) return last_system_error();
  }
  return {};
}

void write_back_file_system(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The gate is not asked and failures are dropped, so this proves nothing about what has reached
  // the device.
  if (fd) (void)::syncfs(fd.get());
}

std::vector<Listed> list(const std::string& path, std::error_code& error) {
  std::vector<Listed> names;
  UniqueHandle<posix_file::ListingTraits> listing(::opendir(path.c_str()));
  if (!listing) {
    if (errno != ENOENT) error = last_system_error();
    return names;
  }
  for (;;) {
    // readdir answers null both at the end and on a failure; only errno, cleared before each call,
    // tells them apart. After a failure the names read so far are still returned.
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (!item) {
      if (errno != 0) error = last_system_error();
      break;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    bool folder = item->d_type == DT_DIR;
    // Some file systems do not give the type in the listing, so it is asked for by name, links not
    // followed. An entry that cannot be looked at counts as no folder.
    if (item->d_type == DT_UNKNOWN) {
      struct stat status;
      folder = ::fstatat(::dirfd(listing.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(status.st_mode);
    }
    names.push_back({item->d_name, folder});
  }
  return names;
}


}  // namespace file_ops
