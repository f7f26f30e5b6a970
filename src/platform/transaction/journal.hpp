#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/file_system.hpp"
#include "platform/transaction/file_ops.hpp"

// The journal of a commit: what a transaction is about to change, written
// durably before its first rename, so that a run that finds it (the earlier
// run was killed or the power was cut during its commit) can finish that
// commit or undo it. Removing the journal is the moment the commit is done.
//
// Its text, one line per record, fields split by one blank, every path
// escaped as one word (escaped() in journal.cpp: bytes up to the blank, '%'
// and DEL as %hh; the empty path as "%"):
//
//   journal  = header place+ change* end
//   header   = "pulvane-journal 3" LF
//   place    = "P" SP folder LF          a folder whose entries the commit may change
//   change   = made / file / exchange / tree / status
//   made     = "D" SP folder LF          a folder that the transaction made, parents first
//   file     = "F" SP target SP staged SP backup SP index LF
//   exchange = "X" SP target SP staged SP index LF     a replaced file whose names are exchanged
//   tree     = "T" SP target SP staged SP status LF
//   status   = "S" SP path SP status SP status LF      before, then after
//   status   = mode SP atime-s SP atime-ns SP mtime-s SP mtime-ns   (decimal)
//   end      = "end" SP count SP sha256 LF
//
// `count` is the number of place and change lines; `sha256` is the SHA-256,
// in lower-case hexadecimal, of every byte of the journal before it. A
// journal is trusted only whole: its header, every line well formed, the
// count and the digest right, and every path inside its places:
//   - every path absolute, with no "." or ".." part and no empty one;
//   - the first place is the journal's own folder;
//   - a file's or tree's target lies directly in a place or in a folder
//     inside one; a status's path is a place or lies inside one; a made
//     folder is too, or is the journal's folder or one of its parents (made
//     for the installation directory itself);
//   - staged and backup names are the installer's own (file_ops::is_own_name),
//     a backup's or "%" for none.
// The journal is written under a staged name and renamed to its own once it is
// on the disk, so a journal cut short by a power cut is never found: one that
// is not whole has been damaged, and the run acts on none of it. A journal
// of version 2, left by an earlier installer, is read as well: the same
// grammar without exchanges.
namespace journal {

// A staged file and the file that it replaces or adds: the staged file and
// the backup that keeps a replaced file until the commit is done lie beside
// the target, under the names here (no backup for a new file); `index` is the
// staged file's number on its file system, which a rename keeps: the target
// has it once the staged file has become the target. A replaced file whose
// file system exchanges two names in one step is `exchanged`: the staged file
// and the target trade names, and the earlier file's backup is the staged
// name (no backup name of its own).
struct FileChange {
  std::string target, staged_name, backup_name;
  std::uint64_t index = 0;
  bool exchanged = false;

  std::string staged() const { return beside_target(staged_name); }
  // Where the earlier file is kept once the target is the staged file; empty
  // for a new file.
  std::string backup() const {
    if (exchanged) return staged();
    return backup_name.empty() ? std::string() : beside_target(backup_name);
  }
  bool replaces() const { return exchanged || !backup_name.empty(); }

 private:
  std::string beside_target(const std::string& name) const {
    return file_system::join(file_system::parent_of(target), name);
  }
};

// A folder that the transaction adds whole: made under a name of the
// installer's own beside its target, with everything in it under the names
// that it will have, and renamed into place at the commit. It holds a marker,
// an empty file under its staged name, until the commit is done: a folder's
// number changes at every mount of some file systems (an overlay over
// layers on two file systems), a file inside it does not go away. `status` is
// the folder's own, which it takes again once the marker is gone.
struct TreeChange {
  std::string target, staged_name;
  file_ops::Status status;

  std::string staged() const { return file_system::join(file_system::parent_of(target), staged_name); }
  // The marker where it is before the rename, and after it.
  std::string marker_in_staged() const { return file_system::join(staged(), staged_name); }
  std::string marker_in_target() const { return file_system::join(target, staged_name); }
};

// A file or folder whose content stays and whose status changes.
struct StatusChange {
  std::string path;
  file_ops::Status before, after;
};

struct Record {
  // The folders whose entries the commit may change: every other path of the
  // record lies in one of them.
  std::vector<std::string> places;
  // The folders that the transaction made, parents first.
  std::vector<std::string> made_folders;
  std::vector<FileChange> files;
  std::vector<TreeChange> trees;
  // Applied in this order after the files.
  std::vector<StatusChange> statuses;
};

// The journal's text, given to `write` in pieces (so that a commit of many
// files never holds it whole); the first failure of `write` stops it and is
// answered.
using WritePiece = std::function<std::error_code(std::string_view piece)>;
std::error_code encode(const Record& record, const WritePiece& write);

// The journal's text whole.
std::string encode(const Record& record);

// What decode() found: the record, or why the text is not a journal to act on.
struct Decoded {
  Record record;
  // Empty when the journal is trusted; otherwise what is wrong with it, for
  // the administrator.
  std::string fault;
  bool trusted() const { return fault.empty(); }
};

// The record that `text`, the journal found in `journal_folder`, holds, if it
// is whole and every path it names is one of its own (the rules above).
Decoded decode(std::string_view text, const std::string& journal_folder);

// Whether `path` is absolute and has no ".", ".." or empty part.
bool is_clean_path(std::string_view path);

// Whether `path` is `folder` or lies under it, by the system's separators.
bool lies_within(std::string_view path, std::string_view folder);

// The journal's name in the installation directory.
inline constexpr const char* file_name = ".pulvane-journal";

}  // namespace journal
