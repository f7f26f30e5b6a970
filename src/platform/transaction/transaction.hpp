#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/non_copyable.hpp"
#include "platform/transaction/file_ops.hpp"

// What an installation changes on disk before its setup commands, done whole
// or not at all, and kept across a power cut:
//   plan and stage  every new file is written beside its target under a
//                   hidden name of the installer's own; a target that holds
//                   the new bytes already is kept; a new folder is made
//                   whole under such a name, its files under their own;
//   flush           one flush of each file system that holds a staged file;
//   commit          a journal of the changes is written and flushed, then,
//                   in one critical section, every staged file is renamed
//                   over its target and every staged folder into place, each
//                   replaced target kept under a backup name until all
//                   renames have succeeded; a rename that fails puts back
//                   those done; then the file systems are flushed again, the
//                   backups and the journal removed, and the lines that
//                   report the steps shown.
// Until the commit begins, a failure, an interruption or a termination
// removes everything staged and every folder made, and the earlier
// installation is as it was. A run that finds the journal finishes the commit
// (recover.hpp).
namespace transaction {

class Transaction : NonCopyable {
 public:
  // A transaction whose journal lies in the folder `journal_folder`, which
  // changes entries of that folder and of `other_places` (and of the folders
  // of links' final targets that it follows), and nowhere else: staging
  // anything elsewhere fails.
  explicit Transaction(std::string journal_folder, std::vector<std::string> other_places = {});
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
  // naming `path`.
  void stage_file(const std::string& path, std::uint64_t size, const file_ops::Status& status,
                  const NextPiece& next_piece);

  // Stages `text` as the file `path` (links followed as stage_file does),
  // with the earlier file's owner, group and permission bits; a new one is
  // private to its owner (0600). Throws Failure naming `path`.
  void stage_text(const std::string& path, std::string_view text);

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
  // Throws Failure naming what failed; the earlier installation is then as it
  // was.
  void commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace transaction
