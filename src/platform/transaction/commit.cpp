#include "platform/transaction/commit.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/files/file_system.hpp"

namespace transaction::commit_steps {
namespace {

// What one step waiting for a thread (a removal, a rename) is counted as
// besides its path, so that a few thousand wait at most.
constexpr std::size_t step_weight = 512;

void add_once(std::vector<std::string>& folders, std::string folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

// A path that cannot be examined counts as present, so that the backup is tried and its failure
// reported instead of the file being passed over.
bool present(const std::string& path) {
  std::error_code error;
  return file_ops::look_at(path, error).kind != file_ops::Found::Kind::absent || error;
}

// Takes one file's change forward from `step`.
std::error_code forward(const journal::FileChange& file, Progress& step) {
  // The earlier file keeps a second name until the whole commit is done,
  // so that it can come back; the target itself never goes missing.
  if (step == Progress::staged && file.exchanged) {
    auto error = file_ops::exchange(file.staged(), file.target);
    // A target gone meanwhile leaves nothing to keep, as for a backup.
    if (error == std::errc::no_such_file_or_directory && !present(file.target))
      error = file_ops::rename_over(file.staged(), file.target);
    if (error) return error;
    step = Progress::renamed;
  }
  if (step == Progress::staged && file.replaces()) {
    if (present(file.target))
      if (auto error = file_ops::keep_backup(file.target, file.backup())) return error;
    step = Progress::backed_up;
  }
  if (step == Progress::staged || step == Progress::backed_up) {
    if (auto error = file_ops::rename_over(file.staged(), file.target)) return error;
    step = Progress::renamed;
  }
  return {};
}

// The files' changes forward on `steps`, those of one folder on one thread
// (a rename holds its folder's lock). None begins once one has failed; the
// first of those that failed, in the record's order, is the answer.
std::error_code forward_files(const journal::Record& record, std::vector<Progress>& progress, std::string& failed,
                              StageWorkers& steps) {
  std::mutex mutex;
  std::size_t first_failed = record.files.size();
  std::error_code first_error;
  std::atomic<bool> stopped = false;
  for (std::size_t index = 0; index < record.files.size() && !stopped; ++index) {
    const journal::FileChange& file = record.files[index];
    steps.post(std::hash<std::string>{}(file_system::parent_of(file.target)), file.target.size() + step_weight,
               [&, index] {
                 if (stopped) return;
                 const std::error_code error = forward(record.files[index], progress[index]);
                 if (!error) return;
                 std::lock_guard lock(mutex);
                 if (index < first_failed) {
                   first_failed = index;
                   first_error = error;
                 }
                 stopped = true;
               });
  }
  steps.wait();
  if (first_error) failed = record.files[first_failed].target;
  return first_error;
}

}  // namespace

std::error_code choose_ways(journal::Record& record, std::string& failed) {
  // Each folder's file system is asked once, and each file system tried once.
  std::map<std::string, std::uint64_t> device_of;
  std::map<std::uint64_t, bool> exchanges_on;
  for (auto& file : record.files) {
    if (!file.replaces()) continue;
    failed = file.target;
    const std::string folder = file_system::parent_of(file.target);
    auto device = device_of.find(folder);
    if (device == device_of.end()) {
      std::error_code error;
      const std::uint64_t found = file_ops::look_at(folder, error).device;
      if (error) return error;
      device = device_of.emplace(folder, found).first;
    }
    auto known = exchanges_on.find(device->second);
    if (known == exchanges_on.end()) {
      std::error_code error;
      const bool exchanges = file_ops::exchanges_names(folder, error);
      if (error) return error;
      known = exchanges_on.emplace(device->second, exchanges).first;
    }
    if (known->second) {
      file.exchanged = true;
      file.backup_name.clear();
    }
  }
  failed.clear();
  return {};
}

std::vector<std::string> folders_of(const journal::Record& record, const std::string& journal_path) {
  std::vector<std::string> folders;
  add_once(folders, file_system::parent_of(journal_path));
  for (const auto& file : record.files) add_once(folders, file_system::parent_of(file.target));
  for (const auto& tree : record.trees) add_once(folders, file_system::parent_of(tree.target));
  for (const auto& change : record.statuses) add_once(folders, file_system::parent_of(change.path));
  return folders;
}

std::error_code play_forward(const journal::Record& record, std::vector<Progress>& progress, std::string& failed,
                             StageWorkers& steps) {
  if (auto error = forward_files(record, progress, failed, steps)) return error;
  for (std::size_t index = 0; index < record.trees.size(); ++index) {
    const journal::TreeChange& tree = record.trees[index];
    Progress& step = progress[record.files.size() + index];
    failed = tree.target;
    if (step == Progress::staged) {
      if (auto error = file_ops::rename_folder(tree.staged(), tree.target)) return error;
      step = Progress::renamed;
    }
  }
  for (const auto& change : record.statuses) {
    failed = change.path;
    if (auto error = file_ops::set_status(change.path, change.after)) return error;
  }
  failed.clear();
  return {};
}

std::error_code play_back(const journal::Record& record, const std::vector<Progress>& progress, std::string& failed) {
  std::error_code first;
  const auto note = [&](std::error_code error, const std::string& path) {
    if (error && !first) {
      first = error;
      failed = path;
    }
  };
  for (auto change = record.statuses.rbegin(); change != record.statuses.rend(); ++change) {
    std::error_code absent;
    if (file_ops::look_at(change->path, absent).kind != file_ops::Found::Kind::absent)
      note(file_ops::set_status(change->path, change->before), change->path);
  }
  for (std::size_t index = record.trees.size(); index-- > 0;) {
    const journal::TreeChange& tree = record.trees[index];
    const Progress step = progress[record.files.size() + index];
    if (step == Progress::renamed) note(file_ops::remove_tree(tree.target), tree.target);
    if (step == Progress::staged) note(file_ops::remove_tree(tree.staged()), tree.staged());
  }
  for (std::size_t index = record.files.size(); index-- > 0;) {
    const journal::FileChange& file = record.files[index];
    switch (progress[index]) {
      case Progress::renamed:
        if (file.replaces())
          note(file_ops::rename_over(file.backup(), file.target), file.target);
        else
          note(file_ops::remove_file(file.target), file.target);
        break;
      case Progress::backed_up:
        note(file_ops::remove_file(file.backup()), file.backup());
        [[fallthrough]];
      case Progress::staged:
        // None where the file was found the same as its target and kept.
        if (!file.staged_name.empty()) note(file_ops::remove_file(file.staged()), file.staged());
        break;
      case Progress::cleaned:
      case Progress::lost:
        break;
    }
  }
  for (auto folder = record.made_folders.rbegin(); folder != record.made_folders.rend(); ++folder)
    file_ops::remove_folder_if_empty(*folder);
  return first;
}

std::error_code finish(const journal::Record& record, const std::string& journal_path, StageWorkers& removers) {
  std::vector<std::string> changed{file_system::parent_of(journal_path)};
  for (const auto& file : record.files) {
    if (!file.replaces()) continue;
    // Spread by file, not by folder: removing a file whose blocks are on the
    // disk costs most of a commit over an installation, and the blocks are
    // given back (and, where the file system discards them, waited for) after
    // the folder's lock is let go, so several removals in one folder overlap.
    std::string backup = file.backup();
    const std::size_t key = std::hash<std::string>{}(backup);
    removers.post(key, backup.size() + step_weight,
                  [backup = std::move(backup)] { (void)file_ops::remove_file(backup); });
    std::string folder = file_system::parent_of(file.target);
    if (changed.back() != folder) add_once(changed, std::move(folder));
  }
  removers.wait();
  // A journal that stays has the next run finish the commit: the markers stay for it.
  if (auto error = file_ops::remove_file(journal_path)) return error;
  // The removals touched their folders' times, which a folder of the payload
  // takes from the payload.
  for (const auto& change : record.statuses)
    if (std::find(changed.begin(), changed.end(), change.path) != changed.end())
      (void)file_ops::set_status(change.path, change.after);
  // On the disk before the success lines: a power cut after them finds
  // neither the journal nor a backup. And the journal's removal before the
  // markers': while a journal is there, every folder that it renamed holds its
  // marker, so that a folder without one was never renamed. One flush of each
  // file system for each of the two, not one for each folder: a folder's
  // flush commits the file system's journal all the same.
  if (auto error = file_ops::flush_file_systems(changed)) return error;
  if (record.trees.empty()) return {};
  std::vector<std::string> renamed;
  for (const auto& tree : record.trees) {
    (void)file_ops::remove_file(tree.marker_in_target());
    (void)file_ops::set_status(tree.target, tree.status);
    renamed.push_back(tree.target);
  }
  if (auto error = file_ops::flush_file_systems(renamed)) return error;
  return {};
}

}  // namespace transaction::commit_steps
