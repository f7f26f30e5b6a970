#pragma once

#include <optional>
#include <string>

// Questions and small errands about paths.
namespace file_system {

// Whether anything exists at `path`, following symbolic links.
bool exists(const std::string& path);

// Creates the directory `path` together with its missing parents.
// Throws Failure naming the directory that could not be made.
void create_directories(const std::string& path);

// The whole content of the file at `path`, which is expected to be small;
// nothing when there is no file there. Throws Failure when one is there but
// cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace file_system
