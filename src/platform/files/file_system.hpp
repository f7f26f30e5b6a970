#pragma once

#include <optional>
#include <string>
#include <system_error>

// Questions and small errands about paths.
namespace file_system {

// Whether anything exists at `path`, following symbolic links.
bool exists(const std::string& path);

// Creates the directory `path` together with its missing parents.
// Throws Failure naming the directory that could not be made.
void create_directories(const std::string& path);

// The whole content of the file at `path`, which is expected to be small;
// nothing when there is no file there. Throws Failure when one is there but
// cannot be read, or is not a regular file: a FIFO or a device put there is
// refused without waiting for a writer or for data.
std::optional<std::string> read_file(const std::string& path);

// What a path names.
enum class Kind { absent, regular_file, directory, fifo, device, socket, other };

// What `path` names once its symbolic links are followed, or why that cannot be told.
struct PathKind {
  Kind kind = Kind::absent;
  std::error_code failure;
};

// What `path` names, without opening it. A link that leads nowhere is absent;
// a folder in the way that is not a directory, a loop of links or a folder that
// cannot be searched is a failure.
PathKind kind_of(const std::string& path);

// The nearest directory at or above a path, or why there is none.
struct NearestDirectory {
  std::string path;
  std::error_code failure;
};

// `path` when it is a directory; when nothing is there, the nearest of its
// parents that exists, in which a directory made at `path` would begin. A
// failure when what exists there is not a directory, or cannot be looked at.
NearestDirectory nearest_directory(const std::string& path);

// Whether this process can make files in the directory `path`: nothing, or
// why not (no permission, a read-only file system). Leaves nothing behind.
std::error_code writable_directory(const std::string& path);

// The folder part of `path`, by the system's separators ("." for a bare
// name; a drive's root, not "C:", on Windows).
std::string parent_of(const std::string& path);

// `folder` and `name` joined by the system's separator, which is not doubled
// where `folder` ends with one ("/", "C:\\").
std::string join(const std::string& folder, const std::string& name);

}  // namespace file_system
