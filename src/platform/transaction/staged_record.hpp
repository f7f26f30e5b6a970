#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"

namespace transaction {

// What a transaction has staged so far, and where: the record that becomes
// its journal, the kept files' statuses, the folders made and staged whole.
// The interruption's cleanup reads it from another thread: each change to it
// is made inside a critical section (transaction.cpp).
struct StagedRecord {
  std::string journal_path;
  // The folders whose entries the transaction may change (journal.hpp): the
  // journal's, those the caller named, and those of the final targets of
  // links that it followed.
  std::vector<std::string> places;
  // A change of record.files without a staged name is a file found the same
  // as its target: with its target, one that has the payload's status
  // already; without, one whose status change is among kept_files. Neither
  // reaches the journal.
  journal::Record record;
  // The statuses of files kept as they are, applied before the folders'.
  std::vector<journal::StatusChange> kept_files, folders;
  // When each of record.files and of kept_files came, counted together: of
  // two for the same target, the later holds.
  std::vector<std::uint32_t> staged_order, kept_order;
  std::uint32_t next_order = 0;
  // How many files the caller said are to come; the first staged file, and
  // the first kept one, make room for that many at once.
  std::size_t expected_files = 0;
  // Once the commit has begun, what is on disk is the commit's to finish or undo.
  bool commit_begun = false;
  // The staged folders of record.trees, by the same numbers.
  std::vector<std::string> tree_staged;
  // The statuses of folders inside the staged folders, which they take before
  // the commit, as the staged folders are the transaction's own.
  std::vector<std::pair<std::string, file_ops::Status>> tree_statuses;

  // Removes everything staged and the folders made, and leaves the record as
  // it is: an interruption runs this on the watcher's thread, while the run's
  // own thread, outside a critical section, may still be reading the record
  // until the process ends.
  void remove_staged() const;

  // Removes everything staged and the folders made; once.
  void discard();

  // Fails unless `path` lies inside one of the places; a link's final target
  // `target`, which `path` leads to, makes its folder one of them.
  void check_place(const std::string& path, const std::string& target);

  // Records the staged file `staged` for `target`; its number in record.files.
  std::size_t add_staged(const std::string& target, const std::string& staged, bool replaces);

  // Records that `target` is kept as it is, with the status `after`; as the
  // change that came `order`-th, where that was counted already.
  void add_kept(std::string target, const file_ops::Status& before, const file_ops::Status& after,
                std::optional<std::uint32_t> order = std::nullopt);

  // Where `path`, a path of the installation, is while the transaction
  // stages it: inside a staged folder for a path in a folder that the
  // transaction adds whole; `path` itself otherwise.
  std::string staged_place(const std::string& path);

  // Whether `folder` was made by this transaction: nothing in it is the
  // earlier installation's. The folder of the file before is asked again most.
  bool is_new_folder(const std::string& folder);

  // Forgets the answer of is_new_folder(), once a folder is made.
  void forget_folder_asked() { last_folder_asked.clear(); }

  // Of the changes of one target (a link in the installation that leads to
  // another file of the payload, say), keeps the last: the others' staged
  // files are removed, and their statuses dropped.
  void keep_last_change_of_each_target();

 private:
  // The folder asked about last by is_new_folder(), and its answer.
  std::string last_folder_asked;
  bool last_folder_is_new = false;
  // The folder added whole that the path asked about last lay in.
  std::size_t last_tree = 0;
};

// The name in its folder of one of the installer's own files, `path`.
std::string name_of(const std::string& path);

}  // namespace transaction
