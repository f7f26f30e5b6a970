#pragma once

// The few file operations that a transaction is made of, one implementation
// per system (file_ops_posix.cpp, file_ops_windows.cpp). Each answers what
// failed, if anything did; paths are whole paths in the system's own form.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/non_copyable.hpp"

namespace file_ops {

// A moment as seconds and nanoseconds since the Unix epoch.
struct Time {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const Time&) const = default;
};

// Permission bits and the access and modification times of a file or folder.
struct Status {
  std::uint32_t mode = 0;
  Time accessed, modified;
  bool operator==(const Status&) const = default;
};

// What stands at a path, its links at the end not followed.
struct Found {
  enum class Kind { absent, file, directory, link, other } kind = Kind::absent;
  std::uint64_t size = 0;
  // Whether a file has no other name (hard link) than this one.
  bool single_name = true;
  Status status;
  // What tells a folder from every other: its file system and its number there.
  std::uint64_t device = 0, index = 0;
  // Its owner and group (POSIX).
  std::uint32_t owner = 0, group = 0;
};

// What stands at `path`; a failure other than "nothing there" in `error`.
Found look_at(const std::string& path, std::error_code& error);

// What `path` leads to, its links followed.
Found look_through(const std::string& path, std::error_code& error);

// The file that `path` finally names once the symbolic links at its end are
// followed (POSIX; on Windows `path` itself, or a link's final target); it may
// not exist. Where links were followed, its folder as the system resolves it
// (links, "." and ".." gone), when that folder exists. A link that cannot be
// read, or links that loop, fail.
std::string final_target(const std::string& path, std::error_code& error);

// The file that `path` finally names, as final_target() finds it, and what
// stands there.
struct Located {
  std::string path;
  Found found;
};
Located locate(const std::string& path, std::error_code& error);

// The prefix of the names that the installer gives its staged files and
// backups, and the length of their random part: a name of this form that no
// journal lists is a leftover of a run that died.
inline constexpr std::string_view own_prefix = ".pulvane-";
inline constexpr std::size_t random_part = 6;

// Whether `name` (a name in a folder, not a path) has the form of a staged
// file or a backup.
bool is_own_name(std::string_view name);

// A new file, private to its owner, being written under a short hidden name
// of the installer's own in a folder; removed when dropped before finish().
class NewFile : NonCopyable {
 public:
  // Who may open it on Windows: those that its folder lets in, or only the
  // system, the administrators and its owner (a file that holds credentials).
  // On POSIX its permission bits say so, from finish() on.
  enum class Access { as_folder, private_to_admins };

  // Where it is made: under a fresh name of the installer's own in a folder,
  // or at a path of its own, where nothing is yet.
  enum class Place { fresh_name_in, at_path };

  // Creates it in the folder `place` (or at the path `place`). Throws
  // nothing: `error` says what failed.
  NewFile(const std::string& place, std::error_code& error, Access access = Access::as_folder,
          Place how = Place::fresh_name_in);
  ~NewFile();

  const std::string& path() const { return path_; }

  std::error_code write(std::span<const std::byte> data);
  // Appends the first `size` bytes of the file at `path` (copied inside the
  // kernel where the system can).
  std::error_code append_from(const std::string& path, std::uint64_t size);
  // Starts writing what it holds to the storage device, without waiting
  // (Linux: sync_file_range), so that the flush before the journal finds
  // little left; a hint, which may do nothing.
  void start_writeback();
  // Gives it the owner and group of `earlier`, the file that it replaces
  // (POSIX), then `status`'s permission bits, and its times unless `times` is
  // false; then closes it. It stays on disk.
  std::error_code finish(const Found* earlier, const Status& status, bool times);

  // Its number on its file system, from finish() on.
  std::uint64_t index() const { return index_; }

 private:
  struct Open;
  std::unique_ptr<Open> open_;
  std::string path_;
  bool finished_ = false;
  std::uint64_t index_ = 0;
};

// A file open for reading, without changing its access time where the
// system allows; removed from nothing, closed when dropped.
class ReadFile : NonCopyable {
 public:
  ReadFile(const std::string& path, std::error_code& error);
  ~ReadFile();
  // Reads up to `size` bytes; 0 at the end. Sets `error` on a failure.
  std::size_t read(void* buffer, std::size_t size, std::error_code& error);

  // Its permission bits and times now, once read (a read may have changed
  // its access time where the system does not leave it).
  Status status(std::error_code& error) const;

 private:
  struct Open;
  std::unique_ptr<Open> open_;
};

// Renames `from` over `to`, replacing what is there, in one step.
std::error_code rename_over(const std::string& from, const std::string& to);

// A fresh name of the installer's own for a file in `folder`: nothing holds
// it now, most likely.
std::string fresh_name_in(const std::string& folder);

// What one attempt of create_fresh() did.
enum class Attempt { made, name_taken, failed };

// Makes something under a fresh name of the installer's own in `folder`:
// `create(path)` tries one name, and after `name_taken` the next is tried, a
// hundred at most. The path made, or empty, with the system's last error
// left as `create` set it.
std::string create_fresh(const std::string& folder, const std::function<Attempt(const std::string& path)>& create);

// Gives the file at `target` one more name, `backup` (a fresh name beside it),
// so that it can come back if the commit is undone.
std::error_code keep_backup(const std::string& target, const std::string& backup);

// Exchanges the names `staged` and `target`, two files in one folder, in one
// step (Linux: renameat2 with RENAME_EXCHANGE): afterwards `target` is the
// staged file and `staged` the earlier one. Not on Windows.
std::error_code exchange(const std::string& staged, const std::string& target);

// Whether the file system that holds the folder `folder` exchanges two names
// in one step, tried on two empty files of the installer's own made there and
// removed again (one that cannot be removed is a leftover for the next run).
// A file system that refuses (EINVAL, ENOSYS, EOPNOTSUPP) answers false, as
// Windows always does; any other failure is in `error`.
bool exchanges_names(const std::string& folder, std::error_code& error);

// Writes `text` into a new file at `path` (one there is replaced), private to
// its owner, and flushes it to the storage device with its name in its folder.
// It is written under a fresh name of the installer's own and renamed to
// `path` once flushed: what `path` names is never part of `text`.
std::error_code write_file(const std::string& path, std::string_view text);

// The same with the text given in pieces: `give` hands each piece in turn to
// the function that it gets, and answers the first failure of it, or its own.
using Write = std::function<std::error_code(std::string_view piece)>;
std::error_code write_file(const std::string& path, const std::function<std::error_code(const Write&)>& give);

// A file of the installer's own, read whole where it passes every check.
struct OwnFile {
  bool absent = false;
  std::string text;
  // Why it is not one to read: not a regular file, more than one name,
  // another owner (POSIX), larger than the bound. Empty when read.
  std::string fault;
};

// Reads the file at `path`, at most `largest` bytes, only when it is a
// regular file of one name and of the user that runs the installer: nothing
// there is followed (a link), waited for (a FIFO) or read without end (a
// device, a file larger than the bound). A failure to read it is in `error`.
OwnFile read_own_file(const std::string& path, std::uint64_t largest, std::error_code& error);


// Removes a file; one that is not there is no failure.
std::error_code remove_file(const std::string& path);

// Renames the folder `from` to `to`, where nothing (or an empty folder) is,
// in one step.
std::error_code rename_folder(const std::string& from, const std::string& to);

// Removes the folder `path` with everything in it, links not followed; one
// that is not there is no failure.
std::error_code remove_tree(const std::string& path);

// Makes a folder, private to its owner until it takes its status; one that is
// there already is no failure, and `made` says which.
std::error_code make_folder(const std::string& path, bool& made);

// Removes a folder if it holds nothing.
void remove_folder_if_empty(const std::string& path);

// Gives a file or folder the permission bits and times of `status`.
std::error_code set_status(const std::string& path, const Status& status);

// Gives a file or folder the permission bits `mode` (links followed).
std::error_code set_mode(const std::string& path, std::uint32_t mode);

// Flushes to the storage device everything written on the file systems that
// hold `folders`: once for each file system (POSIX: syncfs); a folder that
// is not there is passed over. On Windows each
// new file was flushed as it was finished and each rename is written through,
// and this does nothing.
std::error_code flush_file_systems(const std::vector<std::string>& folders);

// Writes back what waits to be written on the file system that holds
// `folder`, and waits for it (POSIX: syncfs); a hint, for a thread of its own
// while staging goes on, whose failure the flush before the journal meets
// again. On Windows, where each new file is flushed as it is finished, it
// does nothing.
void write_back_file_system(const std::string& folder);

// The names in the folder `path` (but "." and ".."), and whether each is a
// folder itself (not through a link); nothing for a folder that is not there.
// A folder that is there but cannot be read is a failure in `error`.
struct Listed {
  std::string name;
  bool folder = false;
};
std::vector<Listed> list(const std::string& path, std::error_code& error);

// Flushes to the storage device the names made and removed in the folder
// `path` and its own status (POSIX: fsync of the folder; on Windows, where
// each rename is written through, nothing).
std::error_code flush_folder(const std::string& path);

// Whether `character` separates the parts of a path, and how long the root
// at the start of `path` is ("/"; "C:\" or "\\" on Windows): 0 when
// `path` is relative.
bool is_separator(char character);
std::size_t root_length(std::string_view path);


}  // namespace file_ops
