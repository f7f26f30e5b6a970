// The journal's file on POSIX: written whole under a fresh name and renamed
// into place, read only when it is the installer's own.

#include "platform/transaction/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/unique_fd.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/fault_gate.hpp"
#include "platform/transaction/own_file.hpp"

namespace file_ops {

using file_system::join;
using file_system::parent_of;

// Nothing appears at `path` before the rename, so a reader finds there either what was there
// earlier or the whole new text. Each step runs only while `error` is empty, and the first error
// is the one answered.
std::error_code write_file(const std::string& path, const std::function<std::error_code(const Write&)>& give) {
  const std::string folder = parent_of(path);
  if (auto refused = gate::ask("create", path)) return refused.error;
  UniqueFd fd;
  const std::string written = create_fresh(folder, [&fd](const std::string& name) {
    // O_EXCL makes an existing name fail with EEXIST, which is told apart from a real failure so
    // that another name can be tried.
    fd = UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd ? Attempt::made : errno == EEXIST ? Attempt::name_taken : Attempt::failed;
  });
  if (written.empty()) return last_system_error();
  std::error_code error = gate::ask("write", path).error;
  if (!error)
    error = give([&fd](std::string_view piece) { return posix_file::write_all(fd.get(), piece.data(), piece.size()); });
  if (!error) error = gate::ask("flush", path).error;
  // The content must be on the disk before the rename: otherwise a power cut could leave the final
  // name on a file whose bytes were never written.
  if (!error && ::fsync(fd.get()) != 0) error = last_system_error();
  // Closing can still report a write error, so it is checked while the final name is untouched.
  if (!error) error = fd.close();
  if (!error) error = gate::ask("rename", path).error;
  if (!error && ::rename(written.c_str(), path.c_str()) != 0) error = last_system_error();
  if (error) {
    // The result of the removal is dropped, so that the caller gets the error that stopped the
    // write.
    if (!gate::ask("remove", written)) ::unlink(written.c_str());
    return error;
  }
  // The rename changes the folder, not the file, and needs its own flush. An error here comes back
  // with the new file already at `path`.
  return flush_folder(folder);
}

OwnFile read_own_file(const std::string& path, std::uint64_t largest, std::error_code& error) {
  OwnFile file;
  struct stat seen;
  // lstat looks at the name itself, so a symbolic link is seen as a link and gets the fault for a
  // file that is not regular.
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT)
      file.absent = true;
    else
      error = last_system_error();
    return file;
  }
  // Told from its name alone, before anything opens it.
  const auto fault_of = [&](const struct stat& status) {
    return own_file::fault_of(S_ISREG(status.st_mode), status.st_nlink == 1, status.st_uid == ::geteuid(),
                              static_cast<std::uint64_t>(status.st_size), largest);
  };
  if ((file.fault = fault_of(seen)).size()) return file;
  // The name may have changed since lstat: O_NOFOLLOW refuses a link put there, and O_NONBLOCK
  // keeps the open from waiting on a pipe without a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0) {
    error = last_system_error();
    return file;
  }
  // Device and inode number together tell whether the descriptor holds the file that was judged by
  // name.
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    file.fault = "foi trocado enquanto era lido";
    return file;
  }
  // Judged again on the descriptor, since the same file may have grown or gained a second name in
  // between.
  if ((file.fault = fault_of(opened)).size()) return file;
  own_file::read_bounded(
      [&](char* buffer, std::size_t size, std::error_code& failed) -> std::size_t {
        for (;;) {
          const ssize_t count = ::read(fd.get(), buffer, size);
          if (count >= 0) return static_cast<std::size_t>(count);
          // A signal came before any byte was read, so nothing is lost by asking again.
          if (errno == EINTR) continue;
          failed = last_system_error();
          return 0;
        }
      },
      largest, file, error);
  return file;
}

}  // namespace file_ops
