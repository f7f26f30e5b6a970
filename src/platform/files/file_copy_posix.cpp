#include "platform/files/file_copy.hpp"

#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/last_error.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/unique_handle.hpp"
#include "platform/files/file_copy_walk.hpp"
#include "platform/files/posix_file.hpp"

namespace file_copy {
namespace {

// The walk's primitives on POSIX: each entry is reached through the descriptor
// of its open directory (fstatat, openat, mkdirat), so no path is looked up
// again from the top while the source is read. Staged files and the
// directories' statuses at the commit go by whole paths: holding a descriptor
// for every target directory until then could run out of descriptors.
struct PosixTree {
  using Folder = UniqueFd;
  using Status = struct stat;
  // A staged file, held small, as there is one for every file of the payload:
  // the random part of its hidden name (empty until it is made, and for a
  // target that already holds the source's content), and the file that it
  // replaces where that is not the walk's target path but the file that a
  // link there leads to. A target whose content is the source's already is
  // not replaced: at the commit it only takes the source's permission bits
  // and times, kept here.
  struct Staged {
    std::string suffix, link_target;
    bool unchanged = false;
    mode_t mode = 0;
    timespec times[2] = {};
  };

  // Two buffers for comparing contents, made at the first comparison; small,
  // as the peak memory of the run is held low.
  static constexpr std::size_t comparison_piece = 256 << 10;
  std::vector<char> ours, theirs;

  // Whether the `size` bytes of `left` and `right`, from their current offsets, are the same.
  bool same_contents(int left, int right, std::uint64_t size) {
    if (ours.empty()) {
      ours.resize(comparison_piece);
      theirs.resize(comparison_piece);
    }
    while (size > 0) {
      const std::size_t wanted = size < ours.size() ? static_cast<std::size_t>(size) : ours.size();
      if (!read_fully(left, ours.data(), wanted) || !read_fully(right, theirs.data(), wanted)) return false;
      if (std::memcmp(ours.data(), theirs.data(), wanted) != 0) return false;
      size -= wanted;
    }
    return true;
  }

  // Reads exactly `size` bytes of `fd` into `buffer`; false when it ends sooner or fails.
  static bool read_fully(int fd, char* buffer, std::size_t size) {
    while (size > 0) {
      const ssize_t count = ::read(fd, buffer, size);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      buffer += count;
      size -= static_cast<std::size_t>(count);
    }
    return true;
  }

  // Whether the regular file `earlier`, at `path`, already holds what the open
  // `source` of `status` holds. Only a file with no other name counts: its
  // permission bits and times change at the commit, and another name would
  // show that. Reads `source` from its start; leaves it there again.
  bool holds_already(int source, const Status& status, const std::string& path, const struct stat& earlier) {
    if (earlier.st_size != status.st_size || earlier.st_nlink != 1) return false;
    UniqueFd target = posix_file::open_unseen(AT_FDCWD, path.c_str(), O_NOFOLLOW);
    struct stat opened;
    // The file compared must be the one whose status was taken.
    if (!target || ::fstat(target.get(), &opened) != 0 || opened.st_ino != earlier.st_ino ||
        opened.st_dev != earlier.st_dev)
      return false;
    const bool same = same_contents(source, target.get(), static_cast<std::uint64_t>(status.st_size));
    return ::lseek(source, 0, SEEK_SET) == 0 && same;
  }

  // The file that `staged` replaces.
  static const std::string& target_of(const std::string& target_path, const Staged& staged) {
    return staged.link_target.empty() ? target_path : staged.link_target;
  }

  // The hidden name of `staged`, beside `target`.
  static std::string name_of(const std::string& target, const Staged& staged) {
    return posix_file::name_beside(target, staged.suffix);
  }

  // The descriptor that names are taken relative to.
  static int at(const Folder* folder) { return folder ? folder->get() : AT_FDCWD; }

  // The access and modification times of `status`, as futimens takes them.
  struct Times {
    timespec value[2];
  };
  static Times times_of(const Status& status) { return {{status.st_atim, status.st_mtim}}; }

  // Gives the open `file` the permission bits and times of `status`.
  static std::error_code take_modes_and_times(int file, const Status& status) {
    if (::fchmod(file, status.st_mode & 07777) != 0 || ::futimens(file, times_of(status).value) != 0)
      return last_system_error();
    return {};
  }

  static EntryKind kind_of(const Status& status) {
    if (S_ISREG(status.st_mode)) return EntryKind::file;
    return S_ISDIR(status.st_mode) ? EntryKind::directory : EntryKind::other;
  }

  static DirectoryIdentity identity_of(const Status& status) { return {status.st_dev, status.st_ino}; }

  std::error_code status(const Folder* folder, const std::string& name, const std::string&, Status& status) {
    return ::fstatat(at(folder), name.c_str(), &status, 0) == 0 ? std::error_code() : last_system_error();
  }

  std::error_code open_source(const Folder* folder, const std::string& name, const std::string&, Status&,
                              Folder& opened) {
    opened = posix_file::open_unseen(at(folder), name.c_str(), O_DIRECTORY);
    return opened ? std::error_code() : last_system_error();
  }

  template <class Visit>
  std::error_code list(Folder& source, const std::string&, Visit&& visit) {
    // fdopendir takes the descriptor for itself.
    UniqueFd listing_fd(::fcntl(source.get(), F_DUPFD_CLOEXEC, 0));
    UniqueHandle<posix_file::ListingTraits> listing(listing_fd ? ::fdopendir(listing_fd.get()) : nullptr);
    if (!listing) return last_system_error();
    listing_fd.release();
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(listing.get());
      if (!item) return errno != 0 ? last_system_error() : std::error_code();
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
      visit(std::string(item->d_name));
    }
  }

  std::error_code make_target(const Folder* folder, const std::string& name, const std::string&, bool& made) {
    made = ::mkdirat(at(folder), name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return last_system_error();
    return {};
  }

  std::error_code open_target(const Folder* folder, const std::string& name, const std::string&, Folder& opened) {
    opened = UniqueFd(::openat(at(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened ? std::error_code() : last_system_error();
  }

  std::error_code stage_file(Folder& source_folder, Folder& target_folder, const std::string& name,
                             const std::string&, const std::string& target_path, const Status& status,
                             Staged& staged) {
    UniqueFd source = posix_file::open_unseen(source_folder.get(), name.c_str(), 0);
    if (!source) return last_system_error();
    struct stat earlier;
    bool existed = ::fstatat(target_folder.get(), name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT) return last_system_error();
    if (existed && S_ISLNK(earlier.st_mode)) {
      // The file that the link leads to is replaced, and the link stays.
      auto final = posix_file::final_target(target_path);
      if (final.failure) return final.failure;
      staged.link_target = std::move(final.path);
      existed = ::stat(staged.link_target.c_str(), &earlier) == 0;
      if (!existed && errno != ENOENT) return last_system_error();
    }
    if (existed && !S_ISREG(earlier.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    // A reinstallation of the same version writes nothing anew: a file that
    // holds its content already only takes its status at the commit.
    if (existed && holds_already(source.get(), status, target_of(target_path, staged), earlier)) {
      staged.unchanged = true;
      staged.mode = status.st_mode & 07777;
      staged.times[0] = status.st_atim;
      staged.times[1] = status.st_mtim;
      return {};
    }

    std::string name_beside;
    UniqueFd file = posix_file::create_beside(target_of(target_path, staged), name_beside);
    if (!file) return last_system_error();
    staged.suffix = name_beside.substr(name_beside.size() - posix_file::random_part);
    if (auto error = posix_file::copy_contents(source.get(), file.get(), static_cast<std::uint64_t>(status.st_size)))
      return error;
    // An earlier file's owner and group stay, as they did when it was rewritten in place.
    if (existed)
      if (auto error = posix_file::keep_owner(file.get(), earlier)) return error;
    if (auto error = take_modes_and_times(file.get(), status)) return error;
    return file.close();
  }

  std::error_code commit_file(const std::string& target_path, Staged& staged) {
    const std::string& target = target_of(target_path, staged);
    if (staged.unchanged) {
      if (::chmod(target.c_str(), staged.mode) != 0 || ::utimensat(AT_FDCWD, target.c_str(), staged.times, 0) != 0)
        return last_system_error();
      return {};
    }
    if (::rename(name_of(target, staged).c_str(), target.c_str()) != 0) return last_system_error();
    return {};
  }

  void discard_file(const std::string& target_path, const Staged& staged) {
    if (!staged.suffix.empty()) ::unlink(name_of(target_of(target_path, staged), staged).c_str());
  }

  void remove_if_empty(const std::string& path) { ::rmdir(path.c_str()); }

  std::error_code take_status(const std::string& target_path, const Status& status) {
    UniqueFd target(::open(target_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target) return last_system_error();
    return take_modes_and_times(target.get(), status);
  }
};

}  // namespace

std::vector<std::string> merge_tree(const std::string& source, const std::string& target) {
  PosixTree tree;
  return MergeWalk<PosixTree>(tree).run(source, target);
}

}  // namespace file_copy
