#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "platform/transaction/journal.hpp"
#include "platform/transaction/stage_workers.hpp"

// Playing a journal's changes: forward to the end of a commit, or back to
// where the installation was before it. The commit of a run and the recovery
// of a later one go through the same steps.
namespace transaction::commit_steps {

// Where one file change (or one folder added whole) of a journal stands;
// a journal's progress lists its files, then its folders. Each step, and the
// function that takes a change there:
//
//   state       on disk                                    made by
//   staged      the staged file (folder); target untouched  Transaction::stage_file, make_folders
//   backed_up   the staged file, and the target's backup    play_forward (file_ops::keep_backup)
//   renamed     the target is the staged file (its number,  play_forward (rename_over, exchange,
//               or the folder's marker); the earlier file   rename_folder)
//               beside it, as its backup or, exchanged,
//               under the staged name
//   cleaned     renamed, and the earlier file gone          finish (after the commit)
//   lost        the staged file gone, and it never became   a change that went wrong outside
//               the target                                  the transaction
//
// An exchanged file goes from staged to renamed in one step. The recovery
// reads the state back from the disk (recover.cpp); a journal with a lost
// change is played back, any other forward.
enum class Progress {
  staged,
  backed_up,
  renamed,
  cleaned,
  lost,
};

// Before the journal: makes each replaced file of `record` exchanged where its
// folder's file system exchanges two names in one step (file_ops::exchange),
// asked once for each file system; elsewhere it keeps its backup name. A
// failure of the asking names the file in `failed`.
std::error_code choose_ways(journal::Record& record, std::string& failed);

// The folders whose file systems a commit of `record` changes, with the
// journal's own, each once.
std::vector<std::string> folders_of(const journal::Record& record, const std::string& journal_path);

// Takes every change of `record` forward from `progress`: backups and
// renames, or exchanges, of the files (on the threads of `steps`, if it has
// any), renames of the folders added whole, then the statuses. Stops at the
// first that fails, with `progress` telling how far each went (files of
// other threads may have gone further), and names the path that failed in
// `failed`.
std::error_code play_forward(const journal::Record& record, std::vector<Progress>& progress, std::string& failed,
                             StageWorkers& steps);

// Puts back what the changes of `record` did, as far as `progress` says they
// went: the statuses, the folders added whole (removed, with all in them),
// the files (each replaced file from its backup, each new one removed, each
// staged file removed), then the folders made, if they hold nothing. Goes on past a step that fails; answers the first failure,
// naming its path in `failed`.
std::error_code play_back(const journal::Record& record, const std::vector<Progress>& progress, std::string& failed);

// After a commit that went forward whole: removes the backups (an exchanged
// file's under its staged name), then the
// journal, which ends the transaction, then the folders' markers; the folders
// that held them take their statuses again, and are flushed, so that none of
// it comes back after a power cut. Answers the removal of the journal or the
// flush that failed (a backup that stays is a leftover for the next run).
// The backups are removed by `removers`, spread over its threads.
std::error_code finish(const journal::Record& record, const std::string& journal_path, StageWorkers& removers);

}  // namespace transaction::commit_steps
