#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transaction/file_ops.hpp"

// The journal of a commit: what a transaction is about to change, written
// durably before its first rename, so that a run that finds it (the earlier
// run was killed or the power was cut during its commit) can finish that
// commit or undo it. Removing the journal is the moment the commit is done.
namespace journal {

// A staged file and the file that it replaces or adds: the staged file and
// the backup that keeps a replaced file until the commit is done lie beside
// the target, under the names here (no backup for a new file); `index` is the
// staged file's number on its file system, which a rename keeps: the target
// has it once the staged file has become the target.
struct FileChange {
  std::string target, staged_name, backup_name;
  std::uint64_t index = 0;

  std::string staged() const { return beside_target(staged_name); }
  // Empty for a new file.
  std::string backup() const { return backup_name.empty() ? std::string() : beside_target(backup_name); }
  bool replaces() const { return !backup_name.empty(); }

 private:
  std::string beside_target(const std::string& name) const {
    return file_ops::join(file_ops::parent_of(target), name);
  }
};

// A folder that the transaction adds whole: made under a name of the
// installer's own beside its target, with everything in it under the names
// that it will have, and renamed into place at the commit; `index` is the
// staged folder's number on its file system.
struct TreeChange {
  std::string target, staged_name;
  std::uint64_t index = 0;

  std::string staged() const { return file_ops::join(file_ops::parent_of(target), staged_name); }
};

// A file or folder whose content stays and whose status changes.
struct StatusChange {
  std::string path;
  file_ops::Status before, after;
};

struct Record {
  // The folders that the transaction made, parents first.
  std::vector<std::string> made_folders;
  std::vector<FileChange> files;
  std::vector<TreeChange> trees;
  // Applied in this order after the files.
  std::vector<StatusChange> statuses;
  // Whether the journal was written to its end: one cut short was being
  // written when the run ended, before any rename, and names only part of
  // what was staged.
  bool complete = true;
};

// The journal's text: one line per change, the paths escaped, and a last line
// that counts them.
std::string encode(const Record& record);

// The record that `text` holds, as far as it can be read; nothing when it is
// not a journal at all.
std::optional<Record> decode(std::string_view text);

// The journal's name in the installation directory.
inline constexpr const char* file_name = ".pulvane-journal";

}  // namespace journal
