#include "platform/files/file_copy.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/base/failure.hpp"
#include "platform/console/interruption.hpp"
#include "platform/files/posix_file.hpp"

namespace file_copy {
namespace {

class Merge {
 public:
  std::vector<std::string> failures;

  // Copies the entries of the open directory `source` into the open directory
  // `target`, then gives `target` the source's modes and times.
  void directory(int source, const struct stat& status, const std::string& source_path, int target,
                 const std::string& target_path) {
    ancestors_.emplace_back(status.st_dev, status.st_ino);
    // fdopendir takes the descriptor for itself.
    int listing_fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (!listing) {
      if (listing_fd >= 0) ::close(listing_fd);
      fail(source_path, target_path, last_system_error());
    } else {
      for (;;) {
        errno = 0;
        const dirent* item = ::readdir(listing);
        if (!item) {
          if (errno != 0) fail(source_path, target_path, last_system_error());
          break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        entry(source, target, item->d_name, source_path + "/" + item->d_name, target_path + "/" + item->d_name);
      }
      ::closedir(listing);
    }
    ancestors_.pop_back();
    if (::fchmod(target, status.st_mode & 07777) != 0 || ::futimens(target, times_of(status).value) != 0)
      fail(source_path, target_path, last_system_error());
  }

 private:
  // The access and modification times of `status`, as futimens takes them.
  struct Times {
    timespec value[2];
  };
  static Times times_of(const struct stat& status) { return {{status.st_atim, status.st_mtim}}; }

  void fail(const std::string& source_path, const std::string& target_path, std::error_code reason) {
    failures.push_back("não foi possível copiar '" + source_path + "' para '" + target_path +
                       "': " + reason.message());
  }

  void entry(int source_dir, int target_dir, const char* name, const std::string& source_path,
             const std::string& target_path) {
    // Taken before anything is read, so that the times are the source's own.
    struct stat status;
    if (::fstatat(source_dir, name, &status, 0) != 0) return fail(source_path, target_path, last_system_error());

    if (S_ISREG(status.st_mode)) return file(source_dir, target_dir, name, status, source_path, target_path);
    if (!S_ISDIR(status.st_mode))
      return fail(source_path, target_path, std::make_error_code(std::errc::not_supported));

    // A link that leads back to a directory being copied would never end.
    if (std::find(ancestors_.begin(), ancestors_.end(), std::pair(status.st_dev, status.st_ino)) != ancestors_.end())
      return fail(source_path, target_path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    UniqueFd source = posix_file::open_unseen(source_dir, name, O_DIRECTORY);
    if (!source) return fail(source_path, target_path, last_system_error());
    if (::mkdirat(target_dir, name, 0700) != 0 && errno != EEXIST)
      return fail(source_path, target_path, last_system_error());
    UniqueFd target(::openat(target_dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target) return fail(source_path, target_path, last_system_error());
    directory(source.get(), status, source_path, target.get(), target_path);
  }

  void file(int source_dir, int target_dir, const char* name, const struct stat& status,
            const std::string& source_path, const std::string& target_path) {
    interruption::CriticalSection whole_file;
    UniqueFd source = posix_file::open_unseen(source_dir, name, 0);
    if (!source) return fail(source_path, target_path, last_system_error());
    // In place: an existing file is emptied and rewritten, not replaced.
    UniqueFd target(::openat(target_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!target) return fail(source_path, target_path, last_system_error());
    if (auto error = posix_file::copy_contents(source.get(), target.get(), static_cast<std::uint64_t>(status.st_size)))
      return fail(source_path, target_path, error);
    if (::fchmod(target.get(), status.st_mode & 07777) != 0 || ::futimens(target.get(), times_of(status).value) != 0)
      return fail(source_path, target_path, last_system_error());
    if (auto error = target.close()) fail(source_path, target_path, error);
  }

  std::vector<std::pair<dev_t, ino_t>> ancestors_;
};

}  // namespace

std::vector<std::string> merge_tree(const std::string& source, const std::string& target) {
  UniqueFd source_fd = posix_file::open_unseen(AT_FDCWD, source.c_str(), O_DIRECTORY);
  struct stat status;
  if (!source_fd || ::fstat(source_fd.get(), &status) != 0)
    throw Failure("não foi possível ler a pasta", source, last_system_error());
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
    throw Failure("não foi possível criar o diretório", target, last_system_error());
  UniqueFd target_fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target_fd) throw Failure("não foi possível abrir o diretório", target, last_system_error());

  Merge merge;
  merge.directory(source_fd.get(), status, source, target_fd.get(), target);
  return std::move(merge.failures);
}

}  // namespace file_copy
