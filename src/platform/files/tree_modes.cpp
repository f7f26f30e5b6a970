/*
 * Applies one mode to a root and the tree beneath it as far as it can, reporting no errors.
 */
#include "platform/files/tree_modes.hpp"

#include <system_error>

namespace fs = std::filesystem;

void set_tree_modes(const std::string& root, fs::perms mode, const std::set<std::string>& kept) {
  std::error_code walk_error, change_error;
  // Comes before the walk, so the root is opened under its new mode.
  fs::permissions(root, mode, change_error);
  fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied, walk_error);
  for (; !walk_error && entry != fs::recursive_directory_iterator(); entry.increment(walk_error)) {
    // fs::permissions follows links and could change a file outside the tree.
    if (entry->is_symlink(change_error)) {
      entry.disable_recursion_pending();
      continue;
    }
    // Names count only directly under the root: with `a` kept, root/a is skipped but root/b/a is
    // changed.
    if (entry.depth() == 0 && kept.count(entry->path().filename().string())) continue;
    fs::permissions(entry->path(), mode, change_error);
  }
}
