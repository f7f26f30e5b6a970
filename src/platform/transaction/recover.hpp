#pragma once

#include <string>
#include <vector>

// What a run does first, under the installation lock, about an earlier run
// that ended in the middle (killed, or the power cut): the commit that its
// journal describes is finished, and the staged files and backups that it
// left are removed.
namespace transaction {

// How an earlier run's commit was finished.
enum class Recovery {
  none,      // there was no journal
  finished,  // forward: every staged file was there, and the new version is whole
  undone,    // back: the earlier installation is whole again
};

// Finishes the commit whose journal lies in `journal_folder`: forward when
// the journal is whole and every staged file it names is there or renamed
// already, back otherwise. Throws Failure when it can go neither way.
Recovery finish_interrupted_commit(const std::string& journal_folder);

// Removes the files with the names of staged files and backups that no
// journal names any more: in each of `folders`, and anywhere under each of
// `trees` (links not followed).
void remove_leftovers(const std::vector<std::string>& folders, const std::vector<std::string>& trees);

}  // namespace transaction
