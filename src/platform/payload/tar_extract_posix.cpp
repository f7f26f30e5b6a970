/*
 * Writes tar entries below a root folder through open directory descriptors, one path part at a
 * time, so that no link inside the root is followed on the way. extract() gets the entry's open
 * parent from State::parent_of(), creates the entry there by its last name, and notes directories
 * for later. finish() has to come after the last entry, as it gives those directories their final
 * bits and times.
 */
#include "platform/payload/tar_extract.hpp"

#include <vector>

#include <sys/stat.h>

#include "platform/base/failure.hpp"
#include "platform/files/posix_file.hpp"

namespace tar {
namespace {

const char* const unpack_failed = "não foi possível desempacotar";

timespec to_timespec(Time time) { return {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}; }

}  // namespace

struct Extractor::State {
  // Kept for messages only; the work goes through root_fd.
  std::string root;
  UniqueFd root_fd;
  // The directory of the entry before, which most entries share.
  std::string parent_path;
  // Owned here: the number that parent_of() returns holds only until a call for another parent
  // replaces it.
  UniqueFd parent_fd;
  struct Directory {
    std::string path;
    std::uint32_t mode;
    // Access time first, then modification time, the order that futimens() and utimensat() take.
    timespec times[2];
  };
  std::vector<Directory> directories;

  [[noreturn]] void fail(const std::string& path, std::error_code reason) const {
    throw Failure(unpack_failed, root + "/" + path, reason);
  }

  // The directory that holds `path`, open. Missing directories on the way are
  // made or refused as `missing` says; a symbolic link or a file on the way is
  // refused.
  int parent_of(const std::string& path, MissingFolders missing) {
    std::string parent = posix_file::parent_of(path);
    // The root itself: an empty parent skips the loop below and yields a duplicate of root_fd.
    if (parent == ".") parent.clear();
    // parent_path starts out empty, just like the root's own, so parent_fd has to tell whether a
    // walk has been made at all.
    if (parent_fd && parent == parent_path) return parent_fd.get();

    // A duplicate, because each step down closes the descriptor before it and root_fd must stay
    // open.
    UniqueFd current(::fcntl(root_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) fail(path, last_system_error());
    // For "a/b" the parts are "a" (0 to 1) and "b" (2 to 3); start then becomes 4, past the size,
    // and the loop ends.
    for (std::size_t start = 0; start < parent.size();) {
      std::size_t end = parent.find('/', start);
      if (end == std::string::npos) end = parent.size();
      const std::string part = parent.substr(start, end - start);
      start = end + 1;
      int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && missing == MissingFolders::create) {
        // A folder made on the way gets 0755 for now; if it has an entry of its own later,
        // finish() sets that entry's bits.
        if (::mkdirat(current.get(), part.c_str(), 0755) != 0) fail(path, last_system_error());
        next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        // These mean a link, a file or a missing folder on the way, which is the archive's fault;
        // other errors are the system's and become Failure.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
          throw FormatError("entrada que sairia da pasta: '" + path + "'");
        fail(path, last_system_error());
      }
      current = UniqueFd(next);
    }
    parent_path = parent;
    parent_fd = std::move(current);
    return parent_fd.get();
  }
};

Extractor::Extractor(const std::string& root) : state_(std::make_unique<State>()) {
  state_->root = root;
  // Without O_NOFOLLOW the root may itself be reached through a link; only what lies below it is
  // held to the stricter rule.
  state_->root_fd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state_->root_fd) throw Failure(unpack_failed, root, last_system_error());
}

Extractor::~Extractor() = default;

void Extractor::check_name(const std::string&) {}

void Extractor::extract(const Entry& entry, Reader& reader) {
  State& state = *state_;
  const int parent = state.parent_of(entry.path, MissingFolders::create);
  const std::string name = posix_file::name_of(entry.path);
  const timespec times[2] = {to_timespec(entry.accessed), to_timespec(entry.modified)};

  switch (entry.type) {
    case Entry::Type::directory: {
      // The owner needs full access while the contents are written, whatever the entry's mode; a
      // mode of 0500 set now would block them.
      if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        struct stat status;
        if (errno != EEXIST) state.fail(entry.path, last_system_error());
        // The folder may be there already because "a/b" came before "a" and parent_of() made it.
        // Only a real directory passes, not a link to one.
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
          throw FormatError("entrada repetida: '" + entry.path + "'");
      }
      state.directories.push_back({entry.path, entry.mode, {times[0], times[1]}});
      return;
    }
    case Entry::Type::file: {
      // O_EXCL refuses a name that exists, even as a dangling link, so nothing already unpacked is
      // overwritten. The file stays private at 0600 until its data is complete.
      UniqueFd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!file) {
        if (errno == EEXIST) throw FormatError("entrada repetida: '" + entry.path + "'");
        state.fail(entry.path, last_system_error());
      }
      for (auto piece = reader.next_data(); !piece.empty(); piece = reader.next_data())
        if (auto error = posix_file::write_all(file.get(), piece.data(), piece.size())) state.fail(entry.path, error);
      // fchmod() is not subject to the umask, unlike the mode given to openat(). The times come
      // after the last write, which would change them.
      if (::fchmod(file.get(), entry.mode) != 0 || ::futimens(file.get(), times) != 0)
        state.fail(entry.path, last_system_error());
      // Closed by hand because close() can still report a failed write, which a destructor could
      // not pass on.
      if (auto error = file.close()) state.fail(entry.path, error);
      return;
    }
    case Entry::Type::symbolic_link:
      // The target is stored as it stands, without a check; a later entry whose path runs through
      // this link is refused by parent_of().
      if (::symlinkat(entry.link_target.c_str(), parent, name.c_str()) != 0) {
        if (errno == EEXIST) throw FormatError("entrada repetida: '" + entry.path + "'");
        state.fail(entry.path, last_system_error());
      }
      return;
    case Entry::Type::hard_link: {
      // The parent of the link's target is walked the same way; keep this
      // entry's parent open across that walk.
      UniqueFd own_parent(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
      if (!own_parent) state.fail(entry.path, last_system_error());
      const int target_parent = state.parent_of(entry.link_target, MissingFolders::refuse);
      const std::string target_name = posix_file::name_of(entry.link_target);
      // With flags 0 a target that is a symbolic link is linked itself, not the file it leads to.
      if (::linkat(target_parent, target_name.c_str(), own_parent.get(), name.c_str(), 0) != 0) {
        if (errno == EEXIST) throw FormatError("entrada repetida: '" + entry.path + "'");
        // Only the target's last name can be missing here, as parent_of() has already refused a
        // missing folder.
        if (errno == ENOENT) throw FormatError("ligação para uma entrada que não existe: '" + entry.path + "'");
        state.fail(entry.path, last_system_error());
      }
      return;
    }
  }
}

// Goes backwards so that a folder listed after its parent is done before it: if "a" took mode 0400
// first, "a/b" could no longer be reached through it.
void Extractor::finish() {
  State& state = *state_;
  // Every path here was reached without following a link, and a link can no
  // longer stand in its place: entries that stand twice were refused.
  for (auto directory = state.directories.rbegin(); directory != state.directories.rend(); ++directory) {
    if (::fchmodat(state.root_fd.get(), directory->path.c_str(), directory->mode, 0) != 0 ||
        ::utimensat(state.root_fd.get(), directory->path.c_str(), directory->times, AT_SYMLINK_NOFOLLOW) != 0)
      state.fail(directory->path, last_system_error());
  }
}

}  // namespace tar
