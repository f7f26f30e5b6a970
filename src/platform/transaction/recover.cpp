#include "platform/transaction/recover.hpp"

#include <algorithm>

#include "platform/base/failure.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/commit.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"
#include "platform/transaction/stage_workers.hpp"

namespace transaction {
namespace {

using commit_steps::Progress;

// A path that cannot be examined counts as present, so a failed look is not mistaken for a
// finished step. An empty path, as for the backup of a new file, is absent.
bool present(const std::string& path) {
  std::error_code error;
  return !path.empty() && (file_ops::look_at(path, error).kind != file_ops::Found::Kind::absent || error);
}

// How far the commit went for `file`, from what is on disk: a staged file
// that is gone became the target, which then has its number, or was lost.
// An exchanged file's staged name stays, holding the earlier file once the
// target has the staged file's number.
Progress progress_of(const journal::FileChange& file) {
  std::error_code error;
  const file_ops::Found target = file_ops::look_at(file.target, error);
  const bool became_target = !error && target.kind == file_ops::Found::Kind::file && target.index == file.index;
  const bool staged = present(file.staged());
  if (file.exchanged) {
    if (staged) return became_target ? Progress::renamed : Progress::staged;
    return became_target ? Progress::cleaned : Progress::lost;
  }
  const bool backup = present(file.backup());
  if (staged) return backup ? Progress::backed_up : Progress::staged;
  if (!became_target) return Progress::lost;
  return backup || !file.replaces() ? Progress::renamed : Progress::cleaned;
}

// How far the commit went for the folder `tree`, from what is on disk: its
// marker tells the staged folder wherever it is, whatever number a mount gave it.
Progress progress_of(const journal::TreeChange& tree) {
  if (present(tree.staged())) return Progress::staged;
  std::error_code error;
  const file_ops::Found marker = file_ops::look_at(tree.marker_in_target(), error);
  if (error || marker.kind != file_ops::Found::Kind::file) return Progress::lost;
  return Progress::renamed;
}

// What the administrator reads about a journal that the run will not act on.
Failure untrusted(const std::string& journal_path, const std::string& why) {
  return Failure("o diário da instalação interrompida não é confiável", journal_path,
                 why + ". Nada foi alterado. Apague esse arquivo e execute o instalador novamente: ele remove os "
                       "arquivos temporários deixados e instala a versão nova inteira");
}

void remove_own_names(const std::string& folder, bool recursive) {
  // What cannot be read is passed over: a leftover stays there, harmless.
  std::error_code unreadable;
  for (const auto& entry : file_ops::list(folder, unreadable)) {
    const std::string path = file_system::join(folder, entry.name);
    if (file_ops::is_own_name(entry.name))
      (void)(entry.folder ? file_ops::remove_tree(path) : file_ops::remove_file(path));
    else if (entry.folder && recursive)
      remove_own_names(path, true);
  }
}

}  // namespace

Recovery finish_interrupted_commit(const std::string& journal_folder,
                                   const std::function<std::uint64_t()>& largest_journal) {
  const std::string journal_path = file_system::join(journal_folder, journal::file_name);
  std::error_code error;
  if (file_ops::look_at(journal_path, error).kind == file_ops::Found::Kind::absent && !error) return Recovery::none;
  const file_ops::OwnFile file = file_ops::read_own_file(journal_path, largest_journal(), error);
  if (error) throw Failure("não foi possível ler o diário da instalação anterior", journal_path, error);
  if (file.absent) return Recovery::none;
  if (!file.fault.empty()) throw untrusted(journal_path, file.fault);
  const journal::Decoded decoded = journal::decode(file.text, journal_folder);
  if (!decoded.trusted()) throw untrusted(journal_path, decoded.fault);
  const journal::Record& record = decoded.record;

  std::vector<Progress> progress;
  for (const auto& change : record.files) progress.push_back(progress_of(change));
  for (const auto& tree : record.trees) progress.push_back(progress_of(tree));
  const bool forward = std::find(progress.begin(), progress.end(), Progress::lost) == progress.end();
  const auto folders = commit_steps::folders_of(record, journal_path);
  std::string failed;
  // On the recovering thread alone: the next run's first step has time.
  StageWorkers on_this_thread(0, 0);
  if (forward) {
    // Once forward, never back: a backup already removed cannot come back.
    // The journal stays, and the next run goes forward again.
    if (auto error = commit_steps::play_forward(record, progress, failed, on_this_thread))
      throw Failure("não foi possível concluir a instalação interrompida no arquivo", failed, error);
    if (auto flushed = file_ops::flush_file_systems(folders))
      throw Failure("não foi possível gravar no disco os arquivos de", journal_path, flushed);
    if (auto flushed = commit_steps::finish(record, journal_path, on_this_thread))
      throw Failure("não foi possível gravar no disco os arquivos de", journal_path, flushed);
    return Recovery::finished;
  }
  if (auto undone = commit_steps::play_back(record, progress, failed))
    throw Failure("não foi possível desfazer a instalação interrompida no arquivo", failed, undone);
  if (auto flushed = file_ops::flush_file_systems(folders))
    throw Failure("não foi possível gravar no disco os arquivos de", journal_path, flushed);
  (void)file_ops::remove_file(journal_path);
  if (auto flushed = file_ops::flush_folder(journal_folder))
    throw Failure("não foi possível gravar no disco os arquivos de", journal_path, flushed);
  return Recovery::undone;
}

void remove_leftovers(const std::vector<std::string>& folders, const std::vector<std::string>& trees) {
  for (const auto& folder : folders) remove_own_names(folder, false);
  for (const auto& tree : trees) remove_own_names(tree, true);
}

}  // namespace transaction
