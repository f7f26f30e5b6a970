/*
 * Keeps the books of a transaction's staged and kept files until the commit takes them over. Each
 * recorded change gets a number from one shared counter, in a list parallel to its own, so that
 * staged and kept changes can be merged by arrival. Paths in a folder staged whole are redirected
 * through tree_staged, parallel to record.trees. Until the commit begins, the record can be played
 * back to clear the disk; just before it, the changes are reduced to one for each target.
 */
#include "platform/transaction/staged_record.hpp"

#include <algorithm>
#include <tuple>

#include "platform/base/failure.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/commit.hpp"

namespace transaction {

using commit_steps::Progress;

// Without a separator, npos + 1 wraps to 0 and the whole path is returned.
std::string name_of(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

void StagedRecord::remove_staged() const {
  if (commit_begun) return;
  // The journal first: one that names staged files no longer there would
  // have the next run undo a commit that never began.
  (void)file_ops::remove_file(journal_path);
  // Nothing is committed yet: no backups to put back, no statuses to restore.
  journal::Record staged_only = record;
  for (auto& file : staged_only.files) file.backup_name.clear();
  staged_only.statuses.clear();
  // One entry for each file, then one for each folder staged whole, none renamed yet.
  std::vector<Progress> progress(staged_only.files.size() + staged_only.trees.size(), Progress::staged);
  std::string failed;
  (void)commit_steps::play_back(staged_only, progress, failed);
}

void StagedRecord::discard() {
  remove_staged();
  record = {};
  staged_order.clear();
  kept_order.clear();
}

void StagedRecord::check_place(const std::string& path, const std::string& target) {
  const auto inside = [&](const std::string& folder) {
    return std::any_of(places.begin(), places.end(),
                       [&](const std::string& place) { return journal::lies_within(folder, place); });
  };
  const std::string folder = file_system::parent_of(target);
  // Added before the test below, so a followed link passes it: with places {/opt/app}, a link
  // /opt/app/data to /srv/data adds /srv. Where target equals path nothing is added, and the
  // folder must lie in a place already.
  if (target != path && journal::is_clean_path(folder) && !inside(folder)) places.push_back(folder);
  if (!journal::is_clean_path(target) || !inside(folder))
    throw Failure("não foi possível gravar o arquivo", path, "fora dos diretórios da instalação");
}

std::size_t StagedRecord::add_staged(const std::string& target, const std::string& staged, bool replaces) {
  if (record.files.empty()) {
    record.files.reserve(expected_files);
    staged_order.reserve(expected_files);
  }
  // Only names are stored, since the staged file and the backup lie in the target's own folder. An
  // empty backup name means that nothing is replaced.
  record.files.push_back(
      {target, name_of(staged), replaces ? name_of(file_ops::fresh_name_in(file_system::parent_of(target))) : ""});
  staged_order.push_back(next_order++);
  return record.files.size() - 1;
}

// With /opt/app/lib staged as /opt/app/tmp1, /opt/app/lib/a.so gives /opt/app/tmp1/a.so. Callers
// compare the result with `path` to learn whether it lies in such a folder.
std::string StagedRecord::staged_place(const std::string& path) {
  const auto inside = [&](std::size_t index) { return journal::lies_within(path, record.trees[index].target); };
  if (last_tree < record.trees.size() && inside(last_tree))
    return tree_staged[last_tree] + path.substr(record.trees[last_tree].target.size());
  for (std::size_t index = 0; index < record.trees.size(); ++index) {
    if (!inside(index)) continue;
    last_tree = index;
    return tree_staged[index] + path.substr(record.trees[index].target.size());
  }
  return path;
}

bool StagedRecord::is_new_folder(const std::string& folder) {
  if (folder != last_folder_asked) {
    last_folder_asked = folder;
    last_folder_is_new = std::find(record.made_folders.begin(), record.made_folders.end(), folder) !=
                         record.made_folders.end();
  }
  return last_folder_is_new;
}

void StagedRecord::add_kept(std::string target, const file_ops::Status& before, const file_ops::Status& after,
                            std::optional<std::uint32_t> order) {
  if (kept_files.empty()) {
    kept_files.reserve(expected_files);
    kept_order.reserve(expected_files);
  }
  kept_files.push_back({std::move(target), before, after});
  // A file that a thread found unchanged keeps the number from its add_staged(), so its late
  // outcome cannot outrank a later staging of the same target.
  kept_order.push_back(order ? *order : next_order++);
}

void StagedRecord::keep_last_change_of_each_target() {
  struct Change {
    const std::string* target;
    std::uint32_t order;
    bool kept;
    std::size_t index;
  };
  std::vector<Change> changes;
  changes.reserve(record.files.size() + kept_files.size());
  // A file found the same as its target is kept: as it is, where it has its
  // target still; otherwise by its status change, among the kept files.
  for (std::size_t index = 0; index < record.files.size(); ++index)
    if (!record.files[index].target.empty())
      changes.push_back({&record.files[index].target, staged_order[index], false, index});
  for (std::size_t index = 0; index < kept_files.size(); ++index)
    changes.push_back({&kept_files[index].path, kept_order[index], true, index});
  // Puts the changes of one target side by side, oldest first: orders 0, 3 and 5 of one target
  // leave only 5.
  std::sort(changes.begin(), changes.end(), [](const Change& left, const Change& right) {
    return std::tie(*left.target, left.order) < std::tie(*right.target, right.order);
  });
  // Only marked in the loop: erasing there would shift the indexes and strings that `changes`
  // refers to.
  std::vector<bool> dropped_kept(kept_files.size());
  for (std::size_t at = 0; at + 1 < changes.size(); ++at) {
    if (*changes[at].target != *changes[at + 1].target) continue;
    if (changes[at].kept) {
      dropped_kept[changes[at].index] = true;
    } else if (!record.files[changes[at].index].staged_name.empty()) {
      journal::FileChange& superseded = record.files[changes[at].index];
      (void)file_ops::remove_file(superseded.staged());
      superseded.staged_name.clear();
    }
  }
  // Also drops files found the same as their targets, whose staged name was empty already.
  std::erase_if(record.files, [](const journal::FileChange& file) { return file.staged_name.empty(); });
  std::size_t index = 0;
  std::erase_if(kept_files, [&](const journal::StatusChange&) { return dropped_kept[index++]; });
  // The numbers no longer match the shortened lists.
  staged_order.clear();
  kept_order.clear();
}

}  // namespace transaction
