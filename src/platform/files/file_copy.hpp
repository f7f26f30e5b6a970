#pragma once

#include <string>
#include <vector>

// The merging copy of a folder into another.
namespace file_copy {

// Copies the entries of the directory `source` into the directory `target`
// (created when missing), in the order in which `source` lists them: a
// directory into its namesake, created when missing; a file as a new file that
// replaces its namesake (where that is a symbolic link, the file that it leads
// to, and the link stays), so that programs that have the earlier file open or
// mapped, or running, keep what they had; a symbolic link as what it points to.
// On POSIX an earlier file that holds the source's content already, under no
// other name, is kept and only takes the source's status: a reinstallation of
// the same version writes no file anew.
// Each file and directory copied, `target` included, takes its source's
// permission bits and access and modification times, but not its owner: a file
// replaced keeps the earlier file's owner and group (on Windows, its security
// and attributes but the read-only one). Nothing in `target` is deleted.
// Every file is staged beside its target first, and the staged files replace
// their targets only once all of them are staged, at once: an entry that cannot
// be copied does not stop the walk, and the result describes each, naming its
// paths, but then nothing is replaced and the staged files and the directories
// made that are still empty are removed again, as they are when the run is
// interrupted before the end. Throws Failure when `source` cannot be read or
// `target` cannot be made.
std::vector<std::string> merge_tree(const std::string& source, const std::string& target);

}  // namespace file_copy
