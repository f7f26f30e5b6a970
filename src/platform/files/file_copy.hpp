#pragma once

#include <string>
#include <vector>

// The merging copy of a folder into another.
namespace file_copy {

// Copies the entries of the directory `source` into the directory `target`
// (created when missing), in the order in which `source` lists them: a
// directory into its namesake, created when missing; a file by overwriting its
// namesake in place (the same file, not a new one) or creating it; a symbolic
// link as what it points to. Each file and directory copied, `target` included,
// takes its source's permission bits and access and modification times, but
// not its owner. Nothing in `target` is deleted. An entry that cannot be copied
// does not stop the walk: the result describes each, naming its paths. Throws
// Failure when `source` cannot be read or `target` cannot be made.
// Each file is copied whole before an interruption can end the run.
std::vector<std::string> merge_tree(const std::string& source, const std::string& target);

}  // namespace file_copy
