#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/base/non_copyable.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/stage_workers.hpp"

// What an installation changes on disk before its setup commands, done whole
// or not at all, and kept across a power cut.
//
// The caller's sequence:
//   Transaction transaction(installation_directory, {other folders});
//   transaction.make_folders(...); transaction.stage_file(...);
//   transaction.stage_text(...); transaction.set_folder_status(...);  any order, any number
//   transaction.wait_for_staging(failed);                             the threads' files written, their failures named
//   transaction.show_after_commit(line);                              the success lines
//   transaction.commit();                                             once
// Dropped without commit(), it removes everything that it staged. Staging or
// committing again after commit() is a mistake of the caller's, and throws
// std::logic_error.
//
// Invariants (numbered as the code refers to them):
//   1. Until the journal is on the disk, the earlier installation is as it
//      was: every new file and folder is staged beside its target under a
//      name of the installer's own (file_ops::is_own_name), never over it,
//      and recorded before it is made, on whichever thread makes it.
//   2. A staged file holds its whole content and its final mode and times
//      before the journal that names it is written: one flush of each file
//      system comes between (flush_staged).
//   3. The journal is on the disk whole or not at all: written under a staged
//      name, flushed, renamed to its own name and its folder flushed
//      (file_ops::write_file). It names only paths inside the transaction's
//      places, and proves itself (journal.hpp).
//   4. While the journal is there, each replaced file has a second name (its
//      backup, or its staged name once the two are exchanged) or its staged
//      file, and each folder staged whole holds its marker: the next run can
//      tell how far every change went, and finish the commit forward or undo
//      it (recover.hpp).
//   5. The journal's removal is the moment of the commit; the backups go
//      before it and the markers after it, each removal flushed before the
//      success lines are shown.
//   6. Only the transaction's places change: the journal's folder, the
//      folders that the caller names, the folders of the links' final targets
//      that the staging follows. Staging anywhere else fails.
//
// commit()'s failures:
//   - before the journal is written (a flush of the staged files, the
//     journal's own write): what was staged is removed, and the earlier
//     installation is as it was;
//   - a rename: those done are put back, the journal is removed, and the
//     earlier installation is whole; where something could not be put back,
//     the journal stays, and the next run finishes or undoes the commit;
//   - after every rename (the flush of the renames, the journal's removal):
//     the new version is in place, and where the journal stays the next run
//     finishes it.
// Each throws Failure naming what failed.
namespace transaction {

class Transaction : NonCopyable {
 public:
  // A transaction whose journal lies in the folder `journal_folder`, which
  // changes entries of that folder and of `other_places` (and of the folders
  // of links' final targets that it follows), and nowhere else: staging
  // anything elsewhere fails.
  // Files of up to 1 MiB are held in memory and written by `threads` threads
  // of its own (by the caller's thread, with none) while the caller goes on.
  explicit Transaction(std::string journal_folder, std::vector<std::string> other_places = {},
                       unsigned threads = staging_threads());
  // Removes what is staged and the folders made, unless committed.
  ~Transaction();

  // Makes the folder `path` with its missing parents; they are removed again
  // unless the transaction commits. True when `path` itself was missing.
  // Throws Failure naming the folder that could not be made.
  bool make_folders(const std::string& path);

  // Gives the folder `path` `status` at the commit, after the files; in the
  // order of the calls, so the deepest first.
  void set_folder_status(const std::string& path, const file_ops::Status& status);

  // The next piece of a file's content; an empty one at its end.
  using NextPiece = std::function<std::span<const std::byte>()>;

  // Stages the file `path` (where it is a symbolic link, the file that the
  // link leads to, and the link stays): `size` bytes from `next_piece`, with
  // `status`'s permission bits and times; a file replaced keeps its owner and
  // group. An earlier file that holds these bytes already, under no other
  // name, is kept and only takes the status at the commit. Throws Failure
  // naming `path`; where a thread writes it, the failure comes from
  // wait_for_staging() or commit().
  void stage_file(const std::string& path, std::uint64_t size, const file_ops::Status& status,
                  const NextPiece& next_piece);

  // Stages `text` as the file `path` (links followed as stage_file does),
  // with the earlier file's owner, group and permission bits; a new one is
  // private to its owner (0600). Throws Failure naming `path`.
  void stage_text(const std::string& path, std::string_view text);

  // Waits until every file staged so far is written, and adds to `failed`
  // each that could not be.
  void wait_for_staging(Failures& failed);

  // Where the content that `path` holds once the transaction commits is now:
  // its staged file, or `path` itself when nothing was staged for it.
  std::string content_of(const std::string& path) const;

  // Says that about `count` more files are to be staged, so that the record
  // of them, the largest part of the run's memory, is made at its size once
  // rather than grown by copies.
  void expect_files(std::size_t count);

  // A line that the commit shows once it is done, after the lines given before.
  void show_after_commit(std::string line);

  // Flushes, journals, renames and flushes as above, and shows the lines.
  // Throws Failure naming what failed, with the installation as the
  // failures above say.
  void commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace transaction
