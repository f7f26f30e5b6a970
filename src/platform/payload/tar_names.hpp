#pragma once

#include <string>

namespace tar {

// Throws FormatError for an entry's path that this system cannot give a file,
// whatever the folder holds: on Windows, one with a part that Windows would
// read as a drive, a stream or a separator. POSIX takes every path.
void check_name(const std::string& path);

}  // namespace tar
