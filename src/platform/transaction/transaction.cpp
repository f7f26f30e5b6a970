#include "platform/transaction/transaction.hpp"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/base/failure.hpp"
#include "platform/console/console.hpp"
#include "platform/files/file_system.hpp"
#include "platform/process/interruption.hpp"
#include "platform/transaction/commit.hpp"
#include "platform/transaction/journal.hpp"
#include "platform/transaction/stage_job.hpp"
#include "platform/transaction/staged_record.hpp"
#include "platform/transaction/staging_queue.hpp"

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
// stands there: a regular file or nothing.
file_ops::Located replaced_file(const std::string& path) {
  std::error_code error;
  file_ops::Located located = file_ops::locate(path, error);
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
  std::optional<file_ops::NewFile> file;
  if (auto error = create_staged(file, place, true, access)) throw Failure(write_failed, path, error);
  for (auto piece = next_piece(); !piece.empty(); piece = next_piece())
    if (auto failed = file->write(piece)) throw Failure(write_failed, path, failed);
  if (auto failed = file->finish(nullptr, status, times)) throw Failure(write_failed, path, failed);
}

// The whole content that `next_piece` gives, `size` bytes.
std::vector<std::byte> whole_content(std::uint64_t size, const Transaction::NextPiece& next_piece) {
  std::vector<std::byte> content;
  content.reserve(static_cast<std::size_t>(size));
  for (auto piece = next_piece(); !piece.empty(); piece = next_piece())
    content.insert(content.end(), piece.begin(), piece.end());
  return content;
}

// `text` as the pieces of a file: itself, then the end.
Transaction::NextPiece pieces_of(std::string_view text) {
  return [text, given = false]() mutable -> std::span<const std::byte> {
    if (std::exchange(given, true)) return {};
    return std::as_bytes(std::span(text.data(), text.size()));
  };
}

}  // namespace

struct Transaction::State : StagedRecord {
  explicit State(unsigned threads) : queue(threads, *this) {}

  std::vector<std::string> lines;
  // A buffer for comparing a staged file's content with the earlier file's.
  std::vector<std::byte> earlier_bytes;
  // Fails loudly where the caller stages or commits again once a commit has begun.
  void check_open(const char* what) const {
    if (commit_begun)
      throw std::logic_error(std::string("transaction: ") + what + " after the commit");
  }

  // The files handed to the threads: their outcomes go into this record.
  StagingQueue queue;

  interruption::Cleanup on_interruption{[this] { remove_staged(); }};
};

Transaction::Transaction(std::string journal_folder, std::vector<std::string> other_places, unsigned threads)
    : state_(std::make_unique<State>(threads)) {
  state_->journal_path = file_system::join(journal_folder, journal::file_name);
  state_->places = std::move(other_places);
  state_->places.insert(state_->places.begin(), std::move(journal_folder));
}

Transaction::~Transaction() {
  // Nothing is made after this: the names that the record holds are all there is to remove.
  state_->queue.workers().cancel();
  interruption::CriticalSection at_once;
  state_->discard();
}

bool Transaction::make_folders(const std::string& path) {
  State& state = *state_;
  state.check_open("staging");
  std::vector<std::string> missing;
  for (std::string folder = path;; folder = file_system::parent_of(folder)) {
    std::error_code error;
    const Found found = file_ops::look_at(state.staged_place(folder), error);
    if (error) throw Failure("não foi possível criar o diretório", folder, error);
    if (found.kind != Found::Kind::absent) break;
    missing.push_back(folder);
    if (file_system::parent_of(folder) == folder) break;
  }
  const std::string journal_folder = file_system::parent_of(state.journal_path);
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
        state.forget_folder_asked();
      }
      continue;
    }
    // A new folder is staged whole beside its target, under a name of the
    // installer's own, and renamed into place at the commit: what it holds
    // takes its own names at once.
    const std::string staged = file_ops::fresh_name_in(file_system::parent_of(*folder));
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
  state_->check_open("staging");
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
  state.check_open("staging");
  const bool held = size <= StagingQueue::most_held_bytes;
  // A file written as it is read comes after every earlier staging, which
  // may be of the same path.
  if (!held) state.queue.finish();
  if (const std::string place = state.staged_place(path); place != path) {
    if (!held) return write_in_new_folder(place, path, file_ops::NewFile::Access::as_folder, status, true, next_piece);
    StageJob job;
    job.shown = path;
    job.place = place;
    job.in_new_folder = true;
    job.status = status;
    job.content = whole_content(size, next_piece);
    return state.queue.post(std::move(job), path);
  }
  const auto [target, earlier] = state.is_new_folder(file_system::parent_of(path))
                                     ? file_ops::Located{path, {}}  // nothing there to look for
                                     : replaced_file(path);
  state.check_place(path, target);
  const bool existed = earlier.kind == Found::Kind::file;
  // An earlier file with the same bytes and no other name is kept. Only one
  // of the same size and time is read: one that differs in either is another
  // version's, which is not read for nothing.
  const bool compare =
      existed && earlier.single_name && earlier.size == size && earlier.status.modified == status.modified;
  if (held) {
    StageJob job;
    job.shown = path;
    if (existed) job.earlier = earlier;
    job.earlier_path = target;
    job.compare = compare;
    job.status = status;
    job.content = whole_content(size, next_piece);
    {
      // Recorded before the thread makes it, so that an interruption's cleanup knows it.
      interruption::CriticalSection remembered;
      job.place = file_ops::fresh_name_in(file_system::parent_of(target));
      job.slot = state.add_staged(target, job.place, existed);
    }
    return state.queue.post(std::move(job), target);
  }

  // A larger one is read beside the new content, piece by piece, until they differ.
  std::optional<file_ops::ReadFile> earlier_content;
  if (compare) {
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
    staged.emplace(file_system::parent_of(target), error);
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
    // Its status now, which the reading may have changed: a kept file whose
    // status is already the payload's needs no change at the commit.
    std::error_code error;
    const file_ops::Status now = earlier_content->status(error);
    if (error) throw Failure("não foi possível ler o arquivo", path, error);
    state.add_kept(target, now, status);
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
  state.check_open("staging");
  // After every earlier staging, which may be of the same path.
  state.queue.finish();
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
    staged.emplace(file_system::parent_of(target), error, file_ops::NewFile::Access::private_to_admins);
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
  state.queue.finish();
  if (const std::string place = state.staged_place(path); place != path) return place;
  std::error_code error;
  const std::string target = file_ops::final_target(path, error);
  // The last change of the target, if it has one: a staged file, or the target kept.
  const journal::FileChange* staged = nullptr;
  std::uint32_t staged_at = 0;
  for (std::size_t index = state.record.files.size(); index-- > 0;)
    if (state.record.files[index].target == target) {
      // Found the same and kept, with its status (StagedRecord::record).
      if (state.record.files[index].staged_name.empty()) return path;
      staged = &state.record.files[index];
      staged_at = state.staged_order[index];
      break;
    }
  for (std::size_t index = state.kept_files.size(); staged && index-- > 0;)
    if (state.kept_files[index].path == target && state.kept_order[index] > staged_at) return path;
  return staged ? staged->staged() : path;
}

void Transaction::wait_for_staging(Failures& failed) {
  state_->queue.finish();
  state_->queue.take_failures(failed);
}

void Transaction::show_after_commit(std::string line) { state_->lines.push_back(std::move(line)); }

void Transaction::expect_files(std::size_t count) { state_->expected_files += count; }

namespace {

const char* const flush_failed = "não foi possível gravar no disco os arquivos de";

// The threads that remove the earlier files after the commit, however many
// processors there are: a removal waits for the disk (the file system's
// journal, and where it discards freed blocks, each discard) more than it
// uses a processor. On 2 CPUs, 20,000 of them took 1.7 s on eight threads
// against 2.3 s on two; a new version of 20,000 files took 1.20–1.33 s with
// sixteen against 1.25–1.40 s with eight. And what those waiting may weigh.
constexpr unsigned removal_threads = 16;
constexpr std::size_t removal_queue_bytes = 1 << 20;
// The files' renames go on the staging threads where there are several and
// at least this many files: 20,000 exchanges took 0.18–0.19 s on the
// committing thread, 0.065–0.068 s on four threads and 0.115–0.125 s on two
// (on 2 CPUs). A few files' renames take microseconds on the committing
// thread, in the record's order.
constexpr std::size_t files_for_threads = 64;

// The record in its final form: one change for each target, no status change
// that changes nothing, the statuses of
// the folders inside the staged folders given now that all is in them, the
// places and statuses that the journal lists, each replaced file's way. The folders whose file systems
// the commit flushes.
std::vector<std::string> settle(StagedRecord& state) {
  // The record is the interruption's too, to discard what it names.
  interruption::CriticalSection remembered;
  state.keep_last_change_of_each_target();
  // A kept file that has the payload's status already needs no change.
  std::erase_if(state.kept_files, [](const journal::StatusChange& kept) { return kept.before == kept.after; });
  for (const auto& [place, status] : state.tree_statuses)
    if (auto error = file_ops::set_status(place, status)) throw Failure("não foi possível gravar o diretório", place, error);
  journal::Record& record = state.record;
  record.places = state.places;
  record.statuses = std::move(state.kept_files);
  record.statuses.insert(record.statuses.end(), state.folders.begin(), state.folders.end());
  std::string failed;
  if (auto error = commit_steps::choose_ways(record, failed))
    throw Failure("não foi possível criar um arquivo temporário ao lado de", failed, error);
  return commit_steps::folders_of(record, state.journal_path);
}

// Every staged file on the disk before the journal that names it: a journal
// found after a power cut can always be played forward.
void flush_staged(const std::vector<std::string>& folders, const std::string& journal_path) {
  if (auto error = file_ops::flush_file_systems(folders)) throw Failure(flush_failed, journal_path, error);
}

// Writes the journal, whole and flushed, under its own name.
void write_journal(StagedRecord& state) {
  if (auto error = file_ops::write_file(state.journal_path, [&state](const file_ops::Write& write) {
        return journal::encode(state.record, write);
      }))
    throw Failure(write_failed, state.journal_path, error);
  state.commit_begun = true;
}

// Renames every staged file over its target (on the staging threads, for
// many files) and every staged folder into place, then gives the kept files
// and the folders their statuses. A rename
// that fails puts back those done, and the earlier installation is whole:
// the journal goes too, once that is on the disk; where something could not
// be put back, the journal stays for the next run.
void rename_into_place(StagedRecord& state, const std::vector<std::string>& folders, StageWorkers& staging) {
  journal::Record& record = state.record;
  std::vector<Progress> progress(record.files.size() + record.trees.size(), Progress::staged);
  std::string failed;
  StageWorkers on_this_thread(0, 0);
  StageWorkers& steps =
      staging.threads() > 1 && record.files.size() >= files_for_threads ? staging : on_this_thread;
  const auto error = commit_steps::play_forward(record, progress, failed, steps);
  if (!error) return;
  std::string not_put_back;
  if (!commit_steps::play_back(record, progress, not_put_back) && !file_ops::flush_file_systems(folders))
    (void)file_ops::remove_file(state.journal_path);
  record = {};
  throw Failure("não foi possível instalar o arquivo", failed, error);
}

// The renames on the disk, then the backups, the journal and the folders'
// markers removed and flushed (commit_steps::finish).
void flush_and_finish(StagedRecord& state, const std::vector<std::string>& folders, StageWorkers& removers) {
  if (auto error = file_ops::flush_file_systems(folders)) throw Failure(flush_failed, state.journal_path, error);
  const auto finished = commit_steps::finish(state.record, state.journal_path, removers);
  state.record = {};
  if (finished) throw Failure(flush_failed, state.journal_path, finished);
}

}  // namespace

void Transaction::commit() {
  State& state = *state_;
  state.check_open("commit");
  state.queue.finish();
  Failures failed;
  state.queue.take_failures(failed);
  failed.throw_if_any();
  const std::vector<std::string> folders = settle(state);
  flush_staged(folders, state.journal_path);
  // From here on nothing is to be discarded: the commit finishes here, or
  // the next run finishes or undoes it from its journal.
  {
    interruption::CriticalSection all_at_once;
    write_journal(state);
    rename_into_place(state, folders, state.queue.workers());
    // From here on every target is the new version's.
    StageWorkers removers(state.queue.workers().threads() > 0 ? removal_threads : 0, removal_queue_bytes);
    flush_and_finish(state, folders, removers);
  }
  // From here on the new version is the installation, on the disk.
  for (const std::string& line : state.lines) console::write_line(line);
  state.lines.clear();
}

}  // namespace transaction
