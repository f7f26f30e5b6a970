#include "platform/transaction/transaction.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/base/failure.hpp"
#include "platform/console/console.hpp"
#include "platform/console/interruption.hpp"
#include "platform/transaction/commit.hpp"
#include "platform/transaction/journal.hpp"

namespace transaction {
namespace {

const char* const write_failed = "não foi possível gravar o arquivo";

using file_ops::Found;
using Progress = commit_steps::Progress;

// Reads exactly `size` bytes of `file` into `buffer`; false when it ends sooner or fails.
bool read_exactly(file_ops::ReadFile& file, std::byte* buffer, std::size_t size) {
  while (size > 0) {
    std::error_code error;
    const std::size_t count = file.read(buffer, size, error);
    if (error || count == 0) return false;
    buffer += count;
    size -= count;
  }
  return true;
}

// The file that `path` finally names, which a staging replaces, and what
// stands there: a regular file or nothing. Where links lead elsewhere, the
// path of their final target as the system resolves it.
file_ops::Located replaced_file(const std::string& path) {
  std::error_code error;
  file_ops::Located located = file_ops::locate(path, error);
  if (!error && located.path != path) located.path = file_ops::canonical(located.path, error);
  if (error) throw Failure(write_failed, path, error);
  const Found& found = located.found;
  if (found.kind == Found::Kind::directory) throw Failure(write_failed, path, std::make_error_code(std::errc::is_a_directory));
  if (found.kind != Found::Kind::file && found.kind != Found::Kind::absent)
    throw Failure(write_failed, path, "não é um arquivo comum");
  return located;
}

// Writes the file `path` at `place`, inside a folder that the transaction adds
// whole, with `status`'s permission bits (and its times unless `times` is
// false); a second staging of the same path takes the place of the first.
void write_in_new_folder(const std::string& place, const std::string& path, file_ops::NewFile::Access access,
                         const file_ops::Status& status, bool times, const Transaction::NextPiece& next_piece) {
  if (auto removed = file_ops::remove_file(place)) throw Failure(write_failed, path, removed);
  std::error_code error;
  file_ops::NewFile file(place, error, access, file_ops::NewFile::Place::at_path);
  if (error) throw Failure(write_failed, path, error);
  for (auto piece = next_piece(); !piece.empty(); piece = next_piece())
    if (auto failed = file.write(piece)) throw Failure(write_failed, path, failed);
  if (auto failed = file.finish(nullptr, status, times)) throw Failure(write_failed, path, failed);
}

// `text` as the pieces of a file: itself, then the end.
Transaction::NextPiece pieces_of(std::string_view text) {
  return [text, given = false]() mutable -> std::span<const std::byte> {
    if (std::exchange(given, true)) return {};
    return std::as_bytes(std::span(text.data(), text.size()));
  };
}

// The name in its folder of one of the installer's own files, `path`.
std::string name_of(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

}  // namespace

struct Transaction::State {
  std::string journal_path;
  // The folders whose entries the transaction may change (journal.hpp): the
  // journal's, those the caller named, and those of the final targets of
  // links that it followed.
  std::vector<std::string> places;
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
  std::vector<std::string> lines;
  // Once the commit has begun, what is on disk is the commit's to finish or undo.
  bool commit_begun = false;
  // A buffer for comparing a staged file's content with the earlier file's.
  std::vector<std::byte> earlier_bytes;
  // The folder asked about last by is_new_folder(), and its answer.
  std::string last_folder_asked;
  bool last_folder_is_new = false;

  // Removes everything staged and the folders made, and leaves the state as
  // it is: an interruption runs this on the watcher's thread, while the run's
  // own thread, outside a critical section, may still be reading the record
  // until the process ends.
  void remove_staged() const {
    if (commit_begun) return;
    // The journal first: one that names staged files no longer there would
    // have the next run undo a commit that never began.
    (void)file_ops::remove_file(journal_path);
    // Nothing is committed yet: no backups to put back, no statuses to restore.
    journal::Record staged_only = record;
    for (auto& file : staged_only.files) file.backup_name.clear();
    staged_only.statuses.clear();
    std::vector<Progress> progress(staged_only.files.size() + staged_only.trees.size(), Progress::staged);
    std::string failed;
    (void)commit_steps::play_back(staged_only, progress, failed);
  }

  // Removes everything staged and the folders made; once.
  void discard() {
    remove_staged();
    record = {};
    staged_order.clear();
    kept_order.clear();
  }

  // Fails unless `path` lies inside one of the places; a link's final target
  // `target`, which `path` leads to, makes its folder one of them.
  void check_place(const std::string& path, const std::string& target) {
    const auto inside = [&](const std::string& folder) {
      return std::any_of(places.begin(), places.end(),
                         [&](const std::string& place) { return journal::lies_within(folder, place); });
    };
    const std::string folder = file_ops::parent_of(target);
    if (target != path && journal::is_clean_path(folder) && !inside(folder)) places.push_back(folder);
    if (!journal::is_clean_path(target) || !inside(folder))
      throw Failure(write_failed, path, "fora dos diretórios da instalação");
  }

  // Records the staged file `staged` for `target`; its number in record.files.
  std::size_t add_staged(const std::string& target, const std::string& staged, bool replaces) {
    if (record.files.empty()) {
      record.files.reserve(expected_files);
      staged_order.reserve(expected_files);
    }
    record.files.push_back(
        {target, name_of(staged), replaces ? name_of(file_ops::fresh_name_in(file_ops::parent_of(target))) : ""});
    staged_order.push_back(next_order++);
    return record.files.size() - 1;
  }

  // The staged folders of record.trees, by the same numbers.
  std::vector<std::string> tree_staged;
  // The statuses of folders inside the staged folders, which they take before
  // the commit, as the staged folders are the transaction's own.
  std::vector<std::pair<std::string, file_ops::Status>> tree_statuses;
  // The folder added whole that the path asked about last lay in.
  std::size_t last_tree = 0;

  // Where `path`, a path of the installation, is while the transaction
  // stages it: inside a staged folder for a path in a folder that the
  // transaction adds whole; `path` itself otherwise.
  std::string staged_place(const std::string& path) {
    const auto inside = [&](std::size_t index) {
      const std::string& target = record.trees[index].target;
      return path.size() >= target.size() && path.compare(0, target.size(), target) == 0 &&
             (path.size() == target.size() || path[target.size()] == '/' || path[target.size()] == '\\');
    };
    if (last_tree < record.trees.size() && inside(last_tree))
      return tree_staged[last_tree] + path.substr(record.trees[last_tree].target.size());
    for (std::size_t index = 0; index < record.trees.size(); ++index) {
      if (!inside(index)) continue;
      last_tree = index;
      return tree_staged[index] + path.substr(record.trees[index].target.size());
    }
    return path;
  }

  // Whether `folder` was made by this transaction: nothing in it is the
  // earlier installation's. The folder of the file before is asked again most.
  bool is_new_folder(const std::string& folder) {
    if (folder != last_folder_asked) {
      last_folder_asked = folder;
      last_folder_is_new = std::find(record.made_folders.begin(), record.made_folders.end(), folder) !=
                           record.made_folders.end();
    }
    return last_folder_is_new;
  }

  // Records that `target` is kept as it is, with the status `after`.
  void add_kept(const std::string& target, const file_ops::Status& before, const file_ops::Status& after) {
    if (kept_files.empty()) {
      kept_files.reserve(expected_files);
      kept_order.reserve(expected_files);
    }
    kept_files.push_back({target, before, after});
    kept_order.push_back(next_order++);
  }

  // Of the changes of one target (a link in the installation that leads to
  // another file of the payload, say), keeps the last: the others' staged
  // files are removed, and their statuses dropped.
  void keep_last_change_of_each_target() {
    struct Change {
      const std::string* target;
      std::uint32_t order;
      bool kept;
      std::size_t index;
    };
    std::vector<Change> changes;
    changes.reserve(record.files.size() + kept_files.size());
    for (std::size_t index = 0; index < record.files.size(); ++index)
      changes.push_back({&record.files[index].target, staged_order[index], false, index});
    for (std::size_t index = 0; index < kept_files.size(); ++index)
      changes.push_back({&kept_files[index].path, kept_order[index], true, index});
    std::sort(changes.begin(), changes.end(), [](const Change& left, const Change& right) {
      return std::tie(*left.target, left.order) < std::tie(*right.target, right.order);
    });
    std::vector<bool> dropped_kept(kept_files.size());
    for (std::size_t at = 0; at + 1 < changes.size(); ++at) {
      if (*changes[at].target != *changes[at + 1].target) continue;
      if (changes[at].kept) {
        dropped_kept[changes[at].index] = true;
      } else {
        journal::FileChange& superseded = record.files[changes[at].index];
        (void)file_ops::remove_file(superseded.staged());
        superseded.staged_name.clear();
      }
    }
    std::erase_if(record.files, [](const journal::FileChange& file) { return file.staged_name.empty(); });
    std::size_t index = 0;
    std::erase_if(kept_files, [&](const journal::StatusChange&) { return dropped_kept[index++]; });
    staged_order.clear();
    kept_order.clear();
  }

  interruption::Cleanup on_interruption{[this] { remove_staged(); }};
};

Transaction::Transaction(std::string journal_folder, std::vector<std::string> other_places)
    : state_(std::make_unique<State>()) {
  state_->journal_path = file_ops::join(journal_folder, journal::file_name);
  state_->places = std::move(other_places);
  state_->places.insert(state_->places.begin(), std::move(journal_folder));
}

Transaction::~Transaction() {
  interruption::CriticalSection at_once;
  state_->discard();
}

bool Transaction::make_folders(const std::string& path) {
  State& state = *state_;
  std::vector<std::string> missing;
  for (std::string folder = path;; folder = file_ops::parent_of(folder)) {
    std::error_code error;
    const Found found = file_ops::look_at(state.staged_place(folder), error);
    if (error) throw Failure("não foi possível criar o diretório", folder, error);
    if (found.kind != Found::Kind::absent) break;
    missing.push_back(folder);
    if (file_ops::parent_of(folder) == folder) break;
  }
  const std::string journal_folder = file_ops::parent_of(state.journal_path);
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    // Made and remembered together, so that an interruption removes it.
    interruption::CriticalSection remembered;
    bool made = false;
    const std::string place = state.staged_place(*folder);
    const bool holds_journal = journal::lies_within(journal_folder, *folder);
    if (!holds_journal) state.check_place(*folder, *folder);
    if (place != *folder || holds_journal) {
      // Inside a folder added whole, under its own name; or the folder of the
      // journal, which must be there before the commit.
      if (auto error = file_ops::make_folder(place, made)) throw Failure("não foi possível criar o diretório", *folder, error);
      if (made && place == *folder) {
        state.record.made_folders.push_back(*folder);
        state.last_folder_asked.clear();
      }
      continue;
    }
    // A new folder is staged whole beside its target, under a name of the
    // installer's own, and renamed into place at the commit: what it holds
    // takes its own names at once.
    const std::string staged = file_ops::fresh_name_in(file_ops::parent_of(*folder));
    if (auto error = file_ops::make_folder(staged, made)) throw Failure("não foi possível criar o diretório", *folder, error);
    state.record.trees.push_back({*folder, name_of(staged), {}});
    state.tree_staged.push_back(staged);
    // The marker that tells this folder after its rename (journal::TreeChange).
    std::error_code error;
    file_ops::NewFile marker(state.record.trees.back().marker_in_staged(), error, file_ops::NewFile::Access::as_folder,
                             file_ops::NewFile::Place::at_path);
    if (!error) error = marker.finish(nullptr, file_ops::Status{0600, {}, {}}, false);
    if (error) throw Failure("não foi possível criar o diretório", *folder, error);
  }
  return !missing.empty();
}

void Transaction::set_folder_status(const std::string& path, const file_ops::Status& status) {
  if (const std::string place = state_->staged_place(path); place != path) {
    state_->tree_statuses.emplace_back(place, status);
    for (auto& tree : state_->record.trees)
      if (tree.target == path) tree.status = status;
    return;
  }
  std::error_code error;
  const Found found = file_ops::look_at(path, error);
  if (error) throw Failure("não foi possível ler o diretório", path, error);
  state_->folders.push_back({path, found.status, status});
}

void Transaction::stage_file(const std::string& path, std::uint64_t size, const file_ops::Status& status,
                             const NextPiece& next_piece) {
  State& state = *state_;
  if (const std::string place = state.staged_place(path); place != path)
    return write_in_new_folder(place, path, file_ops::NewFile::Access::as_folder, status, true, next_piece);
  const auto [target, earlier] = state.is_new_folder(file_ops::parent_of(path))
                                     ? file_ops::Located{path, {}}  // nothing there to look for
                                     : replaced_file(path);
  state.check_place(path, target);
  const bool existed = earlier.kind == Found::Kind::file;

  // An earlier file with the same bytes and no other name is kept: read
  // beside the new content, piece by piece, until they differ. Only one of
  // the same size and time is read: one that differs in either is another
  // version's, which is not read for nothing.
  std::optional<file_ops::ReadFile> earlier_content;
  if (existed && earlier.single_name && earlier.size == size && earlier.status.modified == status.modified) {
    std::error_code error;
    earlier_content.emplace(target, error);
    if (error) earlier_content.reset();
  }
  std::uint64_t same_so_far = 0;
  std::optional<file_ops::NewFile> staged;
  std::size_t recorded = 0;
  const auto begin_staged = [&] {
    interruption::CriticalSection remembered;
    std::error_code error;
    staged.emplace(file_ops::parent_of(target), error);
    if (error) throw Failure("não foi possível criar um arquivo temporário ao lado de", path, error);
    recorded = state.add_staged(target, staged->path(), existed);
  };

  for (auto piece = next_piece(); !piece.empty(); piece = next_piece()) {
    if (!staged) {
      if (earlier_content) {
        if (state.earlier_bytes.size() < piece.size()) state.earlier_bytes.resize(piece.size());
        if (read_exactly(*earlier_content, state.earlier_bytes.data(), piece.size()) &&
            std::memcmp(state.earlier_bytes.data(), piece.data(), piece.size()) == 0) {
          same_so_far += piece.size();
          continue;
        }
        earlier_content.reset();
      }
      begin_staged();
      if (same_so_far > 0)
        if (auto error = staged->append_from(target, same_so_far)) throw Failure(write_failed, path, error);
    }
    if (auto error = staged->write(piece)) throw Failure(write_failed, path, error);
  }
  if (!staged && earlier_content && same_so_far == size) {
    state.add_kept(target, earlier.status, status);
    return;
  }
  if (!staged) begin_staged();
  if (auto error = staged->finish(existed ? &earlier : nullptr, status, true)) throw Failure(write_failed, path, error);
  // The record is the interruption's to read.
  interruption::CriticalSection remembered;
  state.record.files[recorded].index = staged->index();
}

void Transaction::stage_text(const std::string& path, std::string_view text) {
  State& state = *state_;
  if (const std::string place = state.staged_place(path); place != path) {
    file_ops::Status status;
    status.mode = 0600;
    return write_in_new_folder(place, path, file_ops::NewFile::Access::private_to_admins, status, false,
                               pieces_of(text));
  }
  const auto [target, earlier] = replaced_file(path);
  state.check_place(path, target);
  const bool existed = earlier.kind == Found::Kind::file;
  std::optional<file_ops::NewFile> staged;
  std::size_t recorded = 0;
  {
    interruption::CriticalSection remembered;
    std::error_code error;
    staged.emplace(file_ops::parent_of(target), error, file_ops::NewFile::Access::private_to_admins);
    if (error) throw Failure("não foi possível criar um arquivo temporário ao lado de", path, error);
    recorded = state.add_staged(target, staged->path(), existed);
  }
  const auto next_piece = pieces_of(text);
  for (auto piece = next_piece(); !piece.empty(); piece = next_piece())
    if (auto error = staged->write(piece)) throw Failure(write_failed, path, error);
  file_ops::Status status;
  status.mode = existed ? earlier.status.mode : 0600;
  if (auto error = staged->finish(existed ? &earlier : nullptr, status, false)) throw Failure(write_failed, path, error);
  // The record is the interruption's to read.
  interruption::CriticalSection remembered;
  state.record.files[recorded].index = staged->index();
}

std::string Transaction::content_of(const std::string& path) const {
  State& state = *state_;
  if (const std::string place = state.staged_place(path); place != path) return place;
  std::error_code error;
  const std::string target = file_ops::final_target(path, error);
  // The last change of the target, if it has one: a staged file, or the target kept.
  const journal::FileChange* staged = nullptr;
  std::uint32_t staged_at = 0;
  for (std::size_t index = state.record.files.size(); index-- > 0;)
    if (state.record.files[index].target == target) {
      staged = &state.record.files[index];
      staged_at = state.staged_order[index];
      break;
    }
  for (std::size_t index = state.kept_files.size(); staged && index-- > 0;)
    if (state.kept_files[index].path == target && state.kept_order[index] > staged_at) return path;
  return staged ? staged->staged() : path;
}

void Transaction::show_after_commit(std::string line) { state_->lines.push_back(std::move(line)); }

void Transaction::expect_files(std::size_t count) { state_->expected_files += count; }

void Transaction::commit() {
  State& state = *state_;
  journal::Record& record = state.record;
  std::vector<std::string> folders;
  {
    // The record is the interruption's too, to discard what it names.
    interruption::CriticalSection remembered;
    state.keep_last_change_of_each_target();
    // The folders inside the staged folders, the deepest first, now that all is in them.
    for (const auto& [place, status] : state.tree_statuses)
      if (auto error = file_ops::set_status(place, status)) throw Failure("não foi possível gravar o diretório", place, error);
    record.places = state.places;
    record.statuses = std::move(state.kept_files);
    record.statuses.insert(record.statuses.end(), state.folders.begin(), state.folders.end());
    folders = commit_steps::folders_of(record, state.journal_path);
  }
  // Every staged file is on the disk before the journal that names it: a
  // journal found whole after a power cut can always be played forward.
  if (auto error = file_ops::flush_file_systems(folders))
    throw Failure("não foi possível gravar no disco os arquivos de", state.journal_path, error);
  {
    interruption::CriticalSection all_at_once;
    if (auto error = file_ops::write_file(state.journal_path, journal::encode(record)))
      throw Failure(write_failed, state.journal_path, error);
    state.commit_begun = true;
    std::vector<Progress> progress(record.files.size() + record.trees.size(), Progress::staged);
    std::string failed;
    if (auto error = commit_steps::play_forward(record, progress, failed)) {
      std::string not_put_back;
      const auto undone = commit_steps::play_back(record, progress, not_put_back);
      // Put back whole: no journal is needed to finish it. Otherwise the
      // journal stays, and the next run tries again.
      if (!undone && !file_ops::flush_file_systems(folders)) (void)file_ops::remove_file(state.journal_path);
      record = {};
      throw Failure("não foi possível instalar o arquivo", failed, error);
    }
    if (auto error = file_ops::flush_file_systems(folders))
      throw Failure("não foi possível gravar no disco os arquivos de", state.journal_path, error);
    const auto finished = commit_steps::finish(record, state.journal_path);
    record = {};
    if (finished) throw Failure("não foi possível gravar no disco os arquivos de", state.journal_path, finished);
  }
  for (const std::string& line : state.lines) console::write_line(line);
  state.lines.clear();
}

}  // namespace transaction
