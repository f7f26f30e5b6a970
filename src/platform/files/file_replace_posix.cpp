/*
 * Both replacements follow the same course: links are resolved, a FileBeside is made next to the
 * resulting file, metadata and content go in through its descriptor, and commit puts it in place.
 * A Failure before the rename unwinds through FileBeside's destructor, which unlinks the new file.
 * The critical section is declared first in each function, so it ends only after that clean-up.
 */
#include "platform/files/file_replace.hpp"

#include <sys/stat.h>

#include "platform/base/failure.hpp"
#include "platform/base/non_copyable.hpp"
#include "platform/console/interruption.hpp"
#include "platform/files/posix_file.hpp"

namespace file_replace {
namespace {

const char* const write_failed = "não foi possível gravar o arquivo";

// The file that `path` finally names once the symbolic links at its end are
// followed; it may not exist.
std::string final_target(const std::string& path) {
  auto final = posix_file::final_target(path);
  // A loop has no single link to blame, so the path as given is named; otherwise final.path is the
  // link that could not be read.
  if (final.failure == std::errc::too_many_symbolic_link_levels) throw Failure(write_failed, path, final.failure);
  if (final.failure) throw Failure("não foi possível ler a ligação simbólica", final.path, final.failure);
  return final.path;
}

// A new private file beside `path`, removed again unless it was renamed over it.
class FileBeside : NonCopyable {
 public:
  explicit FileBeside(const std::string& path)
      : path_(path), fd_(posix_file::create_beside(path, name_)) {
    if (!fd_) throw Failure("não foi possível criar um arquivo temporário ao lado de", path_, last_system_error());
  }
  ~FileBeside() {
    fd_.reset();
    if (!renamed_) ::unlink(name_.c_str());
  }
  int fd() const { return fd_.get(); }

  // Syncs the file, closes it, renames it over `path` and syncs the rename.
  void commit(const std::string& shown_path) {
    // The data must reach the device before the rename, or a crash could leave the target's name
    // on incomplete content.
    if (::fsync(fd_.get()) != 0) throw Failure(write_failed, shown_path, last_system_error());
    // Closing can still report a write error, so it is checked while the earlier file is in place.
    if (auto error = fd_.close()) throw Failure(write_failed, shown_path, error);
    if (::rename(name_.c_str(), path_.c_str()) != 0) throw Failure(write_failed, shown_path, last_system_error());
    renamed_ = true;
    // The rename is a change to the folder's entries, which only syncing the folder makes durable.
    UniqueFd folder(::open(posix_file::parent_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0) throw Failure(write_failed, shown_path, last_system_error());
  }

 private:
  // The constructor passes name_ to create_beside while initialising fd_, so name_ must stay
  // declared before fd_.
  std::string path_, name_;
  UniqueFd fd_;
  bool renamed_ = false;
};

}  // namespace

void write_durably(const std::string& path, std::string_view content) {
  interruption::CriticalSection whole_replacement;
  const std::string target = final_target(path);
  struct stat earlier;
  bool existed = ::stat(target.c_str(), &earlier) == 0;
  // Only ENOENT means a new file; after other errors the owner and mode to keep would be unknown.
  if (!existed && errno != ENOENT) throw Failure(write_failed, path, last_system_error());
  if (existed && !S_ISREG(earlier.st_mode))
    throw Failure(write_failed, path, std::make_error_code(std::errc::is_a_directory));

  FileBeside file(target);
  if (existed) {
    if (auto error = posix_file::keep_owner(file.fd(), earlier)) throw Failure(write_failed, path, error);
    // The mask drops the file type: 0100644 becomes 0644.
    if (::fchmod(file.fd(), earlier.st_mode & 07777) != 0) throw Failure(write_failed, path, last_system_error());
  }
  if (auto error = posix_file::write_all(file.fd(), content.data(), content.size()))
    throw Failure(write_failed, path, error);
  file.commit(path);
}

void replace_with_copy(const std::string& source, const std::string& target) {
  interruption::CriticalSection whole_replacement;
  // The source is opened before the new file is made, and its status comes from the descriptor, so
  // it describes the very file that is copied.
  UniqueFd in = posix_file::open_unseen(AT_FDCWD, source.c_str(), 0);
  struct stat status;
  if (!in || ::fstat(in.get(), &status) != 0)
    throw Failure("não foi possível ler o arquivo", source, last_system_error());
  if (!S_ISREG(status.st_mode))
    throw Failure("não foi possível ler o arquivo", source, std::make_error_code(std::errc::is_a_directory));

  FileBeside file(final_target(target));
  if (auto error = posix_file::copy_contents(in.get(), file.fd(), static_cast<std::uint64_t>(status.st_size)))
    throw Failure(write_failed, target, error);
  // Set after the copy, since writing would move the modification time again; futimens expects
  // access time first.
  const timespec times[2] = {status.st_atim, status.st_mtim};
  if (::fchmod(file.fd(), status.st_mode & 07777) != 0 || ::futimens(file.fd(), times) != 0)
    throw Failure(write_failed, target, last_system_error());
  file.commit(target);
}

std::string replaced_file(const std::string& path) { return final_target(path); }

}  // namespace file_replace
