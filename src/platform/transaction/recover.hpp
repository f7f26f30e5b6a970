#pragma once

#include <cstdint>
#include <functional>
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
// every staged file it names is there or renamed already, back otherwise.
// A journal is acted on only when it proves itself (journal.hpp), a regular
// file of the installer's own of at most `largest_journal()` bytes (asked
// only when there is something at the journal's name); otherwise
// nothing is changed and Failure names it and says what the administrator can
// do. Throws Failure too when the commit can go neither way.
Recovery finish_interrupted_commit(const std::string& journal_folder,
                                   const std::function<std::uint64_t()>& largest_journal);

// Removes the files with the names of staged files and backups that no
// journal names any more: in each of `folders`, and anywhere under each of
// `trees` (links not followed).
void remove_leftovers(const std::vector<std::string>& folders, const std::vector<std::string>& trees);

}  // namespace transaction
