/*
 * Settles a commit that an earlier run left unfinished. It reads the journal, works out from the
 * disk how far each file and folder got, and then either plays the commit forward or plays it
 * back. The journal is removed last on both ways, so a run that fails before that leaves it for
 * the next one. remove_leftovers separately clears files and folders that bear the installer's own
 * names.
 */
#include "platform/transaction/recover.hpp"

#include <algorithm>

#include "platform/base/failure.hpp"
#include "platform/transaction/commit.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"

namespace transaction {
namespace {

using commit_steps::Progress;

// A path that cannot be examined counts as present, so a failed look is not mistaken for a
// finished step. An empty path, as for the backup of a new file, is absent.
bool present(const std::string& path) {
  std::error_code error;
  return !path.empty() && (file_ops::look_at(path, error).kind != file_ops::Found::Kind::absent || error);
}

// How far the commit went for `file`, from what is on disk: a staged file
// that is gone became the target, which then has its number, or was lost.
Progress progress_of(const journal::FileChange& file) {
  const bool backup = present(file.backup());
  if (present(file.staged())) return backup ? Progress::backed_up : Progress::staged;
  std::error_code error;
  const file_ops::Found target = file_ops::look_at(file.target, error);
  // Matching the index proves that the target is the staged file: with 42 in the journal, a target
  // numbered 57 is some other file and the staged one is lost.
  if (error || target.kind != file_ops::Found::Kind::file || target.index != file.index) return Progress::lost;
  // A replaced file without its backup was already past the rename and being cleaned up; a new
  // file has no backup to clean.
  return backup || !file.replaces() ? Progress::renamed : Progress::cleaned;
}

// How far the commit went for the folder `tree`, from what is on disk.
Progress progress_of(const journal::TreeChange& tree) {
  if (present(tree.staged())) return Progress::staged;
  std::error_code error;
  const file_ops::Found target = file_ops::look_at(tree.target, error);
  // A folder has no backup, so staged, renamed and lost are the only outcomes.
  if (error || target.kind != file_ops::Found::Kind::directory || target.index != tree.index) return Progress::lost;
  return Progress::renamed;
}

// Removes entries with the installer's own names, whole trees included. With `recursive` it also
// searches the other folders; links are not listed as folders and so are not entered.
void remove_own_names(const std::string& folder, bool recursive) {
  for (const auto& entry : file_ops::list(folder)) {
    const std::string path = file_ops::join(folder, entry.name);
    if (file_ops::is_own_name(entry.name))
      (void)(entry.folder ? file_ops::remove_tree(path) : file_ops::remove_file(path));
    else if (entry.folder && recursive)
      remove_own_names(path, true);
  }
}

}  // namespace

Recovery finish_interrupted_commit(const std::string& journal_folder) {
  const std::string journal_path = file_ops::join(journal_folder, journal::file_name);
  std::error_code error;
  const std::string text = file_ops::read_file(journal_path, error);
  // Only a missing journal means that there is nothing to settle; one that exists but cannot be
  // read stops the run.
  if (error == std::errc::no_such_file_or_directory) return Recovery::none;
  if (error) throw Failure("não foi possível ler o diário da instalação anterior", journal_path, error);

  // Not a journal at all: nothing was renamed after it, as it is written whole first.
  std::optional<journal::Record> decoded = journal::decode(text);
  journal::Record record = decoded ? std::move(*decoded) : journal::Record{};
  // An empty record is complete by default and has nothing lost, so without this it would count as
  // a commit to finish.
  if (!decoded) record.complete = false;
  // Files first and then trees, in the record's order: a progress is matched to its change by
  // position.
  std::vector<Progress> progress;
  for (const auto& file : record.files) progress.push_back(progress_of(file));
  for (const auto& tree : record.trees) progress.push_back(progress_of(tree));
  const bool forward =
      record.complete && std::find(progress.begin(), progress.end(), Progress::lost) == progress.end();
  const auto folders = commit_steps::folders_of(record, journal_path);
  std::string failed;
  if (forward) {
    // A failure here is not final: control falls through to playing the commit back.
    if (!commit_steps::play_forward(record, progress, failed)) {
      // The new files must be on disk before the backups go, because after that the commit can no
      // longer be undone.
      if (auto flushed = file_ops::flush_file_systems(folders))
        throw Failure("não foi possível gravar no disco os arquivos de", journal_path, flushed);
      commit_steps::remove_backups_and_journal(record, journal_path);
      return Recovery::finished;
    }
  }
  // Throwing here leaves the journal in place, so the next run can try again.
  if (auto undone = commit_steps::play_back(record, progress, failed))
    throw Failure("não foi possível desfazer a instalação interrompida no arquivo", failed, undone);
  if (auto flushed = file_ops::flush_file_systems(folders))
    throw Failure("não foi possível gravar no disco os arquivos de", journal_path, flushed);
  (void)file_ops::remove_file(journal_path);
  return Recovery::undone;
}

void remove_leftovers(const std::vector<std::string>& folders, const std::vector<std::string>& trees) {
  for (const auto& folder : folders) remove_own_names(folder, false);
  for (const auto& tree : trees) remove_own_names(tree, true);
}

}  // namespace transaction
