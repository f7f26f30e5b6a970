#pragma once

#include <string>
#include <string_view>

// Replacing a file whole, so that no reader ever sees it half-written and a
// failure part of the way leaves the earlier file as it was: the new content
// goes to a new file beside it, which is then renamed over it. Where `path` is a
// symbolic link, the file that it points to is replaced and the link stays.
// Each replacement is one critical section: an interruption or a termination
// waits for it to end, so it never leaves the new file beside the earlier one.
namespace file_replace {

// Puts `content` in the file at `path` durably: the new file is synced to the
// device and takes the earlier file's owner, group and permission bits (a file
// that did not exist is created private to its owner, mode 0600), and the rename
// is synced too. Throws Failure naming `path`; the earlier file is untouched.
void write_durably(const std::string& path, std::string_view content);

// Replaces the file at `target` with a copy of the file at `source`, which takes
// the source's permission bits and access and modification times. Programs that
// have the earlier file open or mapped keep what they had. Throws Failure
// naming the file that could not be read or written.
void replace_with_copy(const std::string& source, const std::string& target);

// The file that write_durably and replace_with_copy replace for `path`: `path`
// itself, or where it is a symbolic link, the file that the link finally leads
// to; it may not exist. Throws Failure, as they do, when a link cannot be
// followed.
std::string replaced_file(const std::string& path);

}  // namespace file_replace
