#pragma once

#include <filesystem>
#include <set>
#include <string>

// Gives `root` and every file and directory under it `mode`, as `chmod -R`
// does: symbolic links are neither changed nor followed, and an entry that
// cannot be changed or read is passed over. Entries directly in `root` whose
// names are in `kept` keep the mode they have.
void set_tree_modes(const std::string& root, std::filesystem::perms mode, const std::set<std::string>& kept);
